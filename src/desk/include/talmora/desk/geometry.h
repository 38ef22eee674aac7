#pragma once
// Screen geometry of the shared desk: the side at which the peer's screen
// stands, rectangles, and where the cursor crosses, enters, exits and comes
// home. Pure functions.
#include <cstdint>
#include <string_view>

namespace talmora::desk {

// Side of this screen at which the peer's screen stands. Values outside the
// four named ones may arrive from a peer and are kept as they are.
enum class Layout : uint8_t { Left = 0, Right = 1, Above = 2, Below = 3 };

// "left", "right", "above", "below"; any other value prints as "right".
std::string_view String(Layout l);
// Exact, case-sensitive; anything unknown is Right.
Layout ParseLayout(std::string_view text);
// Left ↔ Right, Above ↔ Below; other values are returned unchanged.
Layout Opposite(Layout l);

struct Rect {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t W = 0;
  int32_t H = 0;
  int64_t Right() const { return int64_t(X) + W - 1; }
  int64_t Bottom() const { return int64_t(Y) + H - 1; }
  bool Valid() const { return W > 0 && H > 0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Whether a position crossed an edge, and where along it (f in [0, 1]).
struct EdgeHit {
  bool hit = false;
  double f = 0;
};

// lo when v < lo, else min(v, max(lo, lo + size − 1)).
int64_t clampSpan(int64_t v, int64_t lo, int64_t size);

// Whether (x, y) lies within margin of the edge of L that faces the peer.
// Never for an invalid L or an unknown layout.
EdgeHit CrossingFrac(const Rect& L, Layout layout, int64_t x, int64_t y, int64_t margin);
// Where the virtual cursor starts on the peer's screen R.
Point EntryPoint(const Rect& R, Layout layout, double f);
// Where the local cursor reappears on this screen L.
Point HomePoint(const Rect& L, Layout layout, double f);
// Whether the virtual cursor at (x, y) left R at the edge facing this computer.
EdgeHit ExitFrac(const Rect& R, Layout layout, int64_t x, int64_t y);

}  // namespace talmora::desk
