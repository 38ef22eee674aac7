#include "tray_menu.h"

#include <algorithm>
#include <cmath>

#include "talmora/util/texts.h"
#include "talmora/util/utf.h"

namespace talmora::platform {

std::vector<TrayMenuItem> trayMenu(bool ru) {
  const std::string_view lang = ru ? "ru" : "en";
  return {{kTrayOpen, textFor(lang, Txt::kTrayOpen), false},
          {kTrayUpdates, textFor(lang, Txt::kTrayUpdates), false},
          {0, "", true},
          {kTrayQuit, textFor(lang, Txt::kTrayQuit), false}};
}

std::vector<TrayMenuItem> companionTrayMenu(bool ru, const std::string& status) {
  const std::string_view lang = ru ? "ru" : "en";
  return {{kTrayStatus, status, false, false}, {0, "", true}, {kTrayQuit, textFor(lang, Txt::kTrayQuitCompanion), false}};
}

std::u16string trayField(std::string_view text, size_t fieldChars) {
  std::u16string u = utf8ToUtf16(text);
  if (fieldChars == 0) return {};
  if (u.size() > fieldChars - 1) {
    u.resize(fieldChars - 1);
    // Half a pair would show as a broken character.
    if (!u.empty() && u.back() >= 0xD800 && u.back() <= 0xDBFF) u.pop_back();
  }
  return u;
}

namespace {

// The shapes of the page's logo (web/src/logo.svg) on its 64-unit grid: a
// dark hexagon, a magenta disc, a white cross. Returns the colour at (x, y),
// 0 outside.
uint32_t logoAt(double x, double y) {
  const double hx[] = {32, 58, 58, 32, 6, 6}, hy[] = {2, 17, 47, 62, 47, 17};
  bool inHex = true;
  for (int i = 0; i < 6 && inHex; i++) {
    int j = (i + 1) % 6;
    double cross = (hx[j] - hx[i]) * (y - hy[i]) - (hy[j] - hy[i]) * (x - hx[i]);
    inHex = cross >= 0;
  }
  if (!inHex) return 0;
  bool inCross = (x >= 29.5 && x <= 34.5 && y >= 23 && y <= 41) || (y >= 29.5 && y <= 34.5 && x >= 23 && x <= 41);
  if (inCross) return 0xFFFBFCFB;
  if (std::hypot(x - 32, y - 32) <= 15) return 0xFFA3286F;
  return 0xFF14232E;
}

}  // namespace

std::vector<uint32_t> trayIconPixels(int size) {
  std::vector<uint32_t> px(size_t(std::max(size, 0)) * size_t(std::max(size, 0)));
  constexpr int kSub = 4;  // samples per pixel and axis, for smooth edges
  for (int py = 0; py < size; py++) {
    for (int pxl = 0; pxl < size; pxl++) {
      double a = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < kSub; sy++) {
        for (int sx = 0; sx < kSub; sx++) {
          double x = (pxl + (sx + 0.5) / kSub) * 64.0 / size, y = (py + (sy + 0.5) / kSub) * 64.0 / size;
          uint32_t c = logoAt(x, y);
          if (!c) continue;
          a += 1;
          r += (c >> 16) & 0xFF, g += (c >> 8) & 0xFF, b += c & 0xFF;
        }
      }
      uint32_t out = 0;
      if (a > 0) {
        auto ch = [&](double v) { return uint32_t(std::lround(v / a)); };
        out = uint32_t(std::lround(a * 255 / (kSub * kSub))) << 24 | ch(r) << 16 | ch(g) << 8 | ch(b);
      }
      px[size_t(py) * size + pxl] = out;
    }
  }
  return px;
}

}  // namespace talmora::platform
