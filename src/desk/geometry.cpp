#include "talmora/desk/geometry.h"

#include <algorithm>
#include <cmath>

namespace talmora::desk {
namespace {

// A fraction along an edge. An empty edge (a peer that announced no screen)
// gives 0 rather than a NaN that would poison the points computed from it.
double frac(int64_t pos, int64_t origin, int64_t len) {
  const double f = double(pos - origin) / double(len);
  if (!(f >= 0)) return 0;
  return std::min(f, 1.0);
}

int64_t part(double f, int32_t len) { return static_cast<int64_t>(std::trunc(f * double(len))); }

Point clampTo(const Rect& r, int64_t x, int64_t y) {
  return {static_cast<int32_t>(clampSpan(x, r.X, r.W)), static_cast<int32_t>(clampSpan(y, r.Y, r.H))};
}

double clampF(double f) {
  if (!(f >= 0)) return 0;
  return std::min(f, 1.0);
}

}  // namespace

std::string_view String(Layout l) {
  switch (l) {
    case Layout::Left: return "left";
    case Layout::Above: return "above";
    case Layout::Below: return "below";
    default: return "right";
  }
}

Layout ParseLayout(std::string_view text) {
  if (text == "left") return Layout::Left;
  if (text == "above") return Layout::Above;
  if (text == "below") return Layout::Below;
  return Layout::Right;
}

Layout Opposite(Layout l) {
  switch (l) {
    case Layout::Left: return Layout::Right;
    case Layout::Right: return Layout::Left;
    case Layout::Above: return Layout::Below;
    case Layout::Below: return Layout::Above;
  }
  return l;
}

int64_t clampSpan(int64_t v, int64_t lo, int64_t size) {
  if (v < lo) return lo;
  return std::min(v, std::max(lo, lo + size - 1));
}

EdgeHit CrossingFrac(const Rect& L, Layout layout, int64_t x, int64_t y, int64_t margin) {
  if (!L.Valid()) return {};
  switch (layout) {
    case Layout::Left:
      if (x <= L.X + margin) return {true, frac(y, L.Y, L.H)};
      return {};
    case Layout::Right:
      if (x >= int64_t(L.X) + L.W - margin - 1) return {true, frac(y, L.Y, L.H)};
      return {};
    case Layout::Above:
      if (y <= L.Y + margin) return {true, frac(x, L.X, L.W)};
      return {};
    case Layout::Below:
      if (y >= int64_t(L.Y) + L.H - margin - 1) return {true, frac(x, L.X, L.W)};
      return {};
  }
  return {};
}

Point EntryPoint(const Rect& R, Layout layout, double f) {
  f = clampF(f);
  switch (layout) {
    case Layout::Left: return clampTo(R, int64_t(R.X) + R.W - 3, R.Y + part(f, R.H));
    case Layout::Right: return clampTo(R, int64_t(R.X) + 2, R.Y + part(f, R.H));
    case Layout::Above: return clampTo(R, R.X + part(f, R.W), int64_t(R.Y) + R.H - 3);
    case Layout::Below: return clampTo(R, R.X + part(f, R.W), int64_t(R.Y) + 2);
  }
  return clampTo(R, 0, 0);
}

Point HomePoint(const Rect& L, Layout layout, double f) {
  f = clampF(f);
  switch (layout) {
    case Layout::Left: return clampTo(L, int64_t(L.X) + 2, L.Y + part(f, L.H));
    case Layout::Right: return clampTo(L, int64_t(L.X) + L.W - 3, L.Y + part(f, L.H));
    case Layout::Above: return clampTo(L, L.X + part(f, L.W), int64_t(L.Y) + 2);
    case Layout::Below: return clampTo(L, L.X + part(f, L.W), int64_t(L.Y) + L.H - 3);
  }
  return clampTo(L, 0, 0);
}

EdgeHit ExitFrac(const Rect& R, Layout layout, int64_t x, int64_t y) {
  switch (layout) {
    case Layout::Left:
      if (x >= int64_t(R.X) + R.W - 1) return {true, frac(y, R.Y, R.H)};
      return {};
    case Layout::Right:
      if (x <= R.X) return {true, frac(y, R.Y, R.H)};
      return {};
    case Layout::Above:
      if (y >= int64_t(R.Y) + R.H - 1) return {true, frac(x, R.X, R.W)};
      return {};
    case Layout::Below:
      if (y <= R.Y) return {true, frac(x, R.X, R.W)};
      return {};
  }
  return {};
}

}  // namespace talmora::desk
