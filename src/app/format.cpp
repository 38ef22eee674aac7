#include "talmora/app/format.h"

#include <cstdio>

#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"

namespace talmora {

std::string humanSize(int64_t n) {
  static constexpr Txt kUnits[] = {Txt::kUnitB, Txt::kUnitKB, Txt::kUnitMB, Txt::kUnitGB, Txt::kUnitTB};
  const bool ru = uiLang == "ru";
  double x = static_cast<double>(n);
  int i = 0;
  while (x >= 1024 && i < 4) {
    x /= 1024;
    ++i;
  }
  if (i == 0) return std::to_string(n) + " " + uiText(kUnits[0]);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  std::string s = buf;
  if (ru) {
    if (auto dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  }
  return s + " " + uiText(kUnits[i]);
}

std::string nFiles(int64_t n) {
  Txt noun = Txt::kFileMany;
  if (uiLang != "ru") {
    if (n == 1) noun = Txt::kFileOne;
  } else {
    // Go-style remainders keep the sign of n; negative counts never occur.
    int64_t m10 = n % 10, m100 = n % 100;
    if (m10 == 1 && m100 != 11) {
      noun = Txt::kFileOne;
    } else if (m10 >= 2 && m10 <= 4 && !(m100 >= 10 && m100 <= 19)) {
      noun = Txt::kFileFew;
    }
  }
  return std::to_string(n) + " " + uiText(noun);
}

}  // namespace talmora
