#pragma once
// Sizes and counts for console lines and messages, in uiLang. Pure.
#include <cstdint>
#include <string>

namespace talmora {

// 512 B, 1.5 KB, 2048.0 TB; "ru": 1,5 КБ.
std::string humanSize(int64_t n);
// "1 file", "2 files"; "ru": 1 файл, 2 файла, 5 файлов.
std::string nFiles(int64_t n);

}  // namespace talmora
