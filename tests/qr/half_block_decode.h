#pragma once
// Test helper: reads a half-block QR code back as a phone would see it on a
// dark terminal and decodes it with an independent decoder (zbarimg).
// Header-only; not thread-safe (writes one temporary file per call).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace talmora::test {

// UTF-8 cells of one line; each half-block glyph is one cell.
inline std::vector<std::string> cellsOf(const std::string& line) {
  std::vector<std::string> cells;
  for (size_t i = 0; i < line.size();) {
    size_t n = (static_cast<unsigned char>(line[i]) & 0x80) == 0 ? 1 : (line[i] & 0xE0) == 0xC0 ? 2
               : (line[i] & 0xF0) == 0xE0                                                   ? 3
                                                                                             : 4;
    cells.push_back(line.substr(i, n));
    i += n;
  }
  return cells;
}

// Whether a line is drawn only of half blocks and spaces with one block at least.
inline bool isHalfBlockLine(const std::string& line) {
  bool block = false;
  for (const auto& c : cellsOf(line)) {
    if (c == "█" || c == "▀" || c == "▄") block = true;
    else if (c != " ") return false;
  }
  return block;
}

// The lines as a grey map: each cell is 1 module wide and 2 high, the drawn
// (foreground) halves white, the rest black like a dark terminal's
// background, with `border` modules of that background around everything,
// each module `scale` pixels.
inline std::string halfBlocksToPGM(const std::vector<std::string>& lines, int scale = 6, int border = 6) {
  size_t cols = 0;
  std::vector<std::vector<std::string>> grid;
  for (const auto& l : lines) {
    grid.push_back(cellsOf(l));
    cols = std::max(cols, grid.back().size());
  }
  const int w = static_cast<int>(cols) + 2 * border, h = static_cast<int>(lines.size()) * 2 + 2 * border;
  std::vector<unsigned char> px(static_cast<size_t>(w) * scale * h * scale, 0);
  for (size_t r = 0; r < grid.size(); ++r) {
    for (size_t c = 0; c < grid[r].size(); ++c) {
      const std::string& g = grid[r][c];
      const bool top = g == "█" || g == "▀", bottom = g == "█" || g == "▄";
      for (int half = 0; half < 2; ++half) {
        if (!(half == 0 ? top : bottom)) continue;
        const int my = border + static_cast<int>(r) * 2 + half, mx = border + static_cast<int>(c);
        for (int y = 0; y < scale; ++y)
          for (int x = 0; x < scale; ++x) px[(static_cast<size_t>(my) * scale + y) * w * scale + mx * scale + x] = 255;
      }
    }
  }
  std::string pgm = "P5\n" + std::to_string(w * scale) + " " + std::to_string(h * scale) + "\n255\n";
  pgm.append(reinterpret_cast<const char*>(px.data()), px.size());
  return pgm;
}

// Runs zbarimg on the drawn lines; returns what it decoded (without the
// trailing line end), or "" when it found no QR code.
inline std::string decodeHalfBlocks(const std::vector<std::string>& lines) {
  char tmpl[] = "/tmp/talmora-qr-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) return "";
  ::close(fd);
  const std::string path = std::string(tmpl) + ".pgm";
  std::filesystem::rename(tmpl, path);
  std::ofstream(path, std::ios::binary) << halfBlocksToPGM(lines);

  int out[2];
  if (::pipe(out) != 0) return "";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);  // its image library talks to D-Bus and complains
    ::close(out[0]);
    ::close(out[1]);
    ::execlp("zbarimg", "zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  std::filesystem::remove(path);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace talmora::test
