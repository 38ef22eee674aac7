#include "talmora/app/format.h"

#include <cstdio>

#include "talmora/app/globals.h"

namespace talmora {

std::string humanSize(int64_t n) {
  static const char* const kEn[] = {"B", "KB", "MB", "GB", "TB"};
  static const char* const kRu[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
  const bool ru = uiLang == "ru";
  const char* const* units = ru ? kRu : kEn;
  double x = static_cast<double>(n);
  int i = 0;
  while (x >= 1024 && i < 4) {
    x /= 1024;
    ++i;
  }
  if (i == 0) return std::to_string(n) + " " + units[0];
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  std::string s = buf;
  if (ru) {
    if (auto dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  }
  return s + " " + units[i];
}

std::string nFiles(int64_t n) {
  if (uiLang != "ru") return n == 1 ? "1 file" : std::to_string(n) + " files";
  // Go-style remainders keep the sign of n; negative counts never occur.
  int64_t m10 = n % 10, m100 = n % 100;
  const char* noun = "файлов";
  if (m10 == 1 && m100 != 11) {
    noun = "файл";
  } else if (m10 >= 2 && m10 <= 4 && !(m100 >= 10 && m100 <= 19)) {
    noun = "файла";
  }
  return std::to_string(n) + " " + noun;
}

}  // namespace talmora
