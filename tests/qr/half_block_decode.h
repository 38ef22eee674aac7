#pragma once
// Test helper: reads a half-block QR code back as a phone would see it on a
// terminal with dark or light colours (escapes for colours included) and
// decodes it with an independent decoder (zbarimg).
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

// A terminal's colours as grey levels: its default text and background,
// and what its theme makes of the 16 basic colours (0-7, then the bright
// 8-15). The 256-colour cube and the grey ramp are the fixed values.
struct Palette {
  int fg = 229, bg = 0;
  int basic[16] = {0, 67, 122, 172, 58, 88, 130, 229, 127, 109, 193, 233, 118, 152, 214, 255};
};
// Light text on black, as most terminals come.
inline Palette darkPalette() { return Palette{}; }
// Dark text on a light background with a theme that tints the basic
// colours (its "black" a dark slate, its "white" a cream), as light themes do.
inline Palette lightPalette() {
  Palette p;
  p.fg = 40;
  p.bg = 246;
  const int basic[16] = {45, 95, 120, 130, 105, 110, 125, 231, 33, 100, 110, 115, 120, 125, 130, 245};
  std::copy(basic, basic + 16, p.basic);
  return p;
}

// What a terminal shows of one cell: its glyph and the colours it was drawn in.
struct Cell {
  std::string glyph;
  int fg = -1, bg = -1;  // grey levels; -1 for the terminal's default
};

// The grey level of a colour of the 256-colour table (16-255; 0-15 are the palette's).
inline int xtermGrey(int n) {
  if (n >= 232) return 8 + 10 * (n - 232);
  n -= 16;
  const int steps[6] = {0, 95, 135, 175, 215, 255};
  const int r = steps[n / 36], g = steps[(n / 6) % 6], b = steps[n % 6];
  return (2126 * r + 7152 * g + 722 * b) / 10000;
}

// The cells of one line as a terminal with `pal` draws them: UTF-8 glyphs,
// one cell each, coloured by the SGR sequences before them ("\x1b[...m";
// other escapes are dropped).
inline std::vector<Cell> drawLine(const std::string& line, const Palette& pal = darkPalette()) {
  std::vector<Cell> cells;
  int fg = -1, bg = -1;
  auto colour = [&](int n) { return n < 16 ? pal.basic[n] : xtermGrey(n); };
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = line.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~", i + 2);
      if (end == std::string::npos) break;
      if (line[end] == 'm') {
        std::vector<int> ps;
        std::string body = line.substr(i + 2, end - i - 2);
        for (size_t a = 0; a <= body.size();) {
          size_t b = body.find(';', a);
          if (b == std::string::npos) b = body.size();
          ps.push_back(b > a ? std::atoi(body.substr(a, b - a).c_str()) : 0);
          a = b + 1;
        }
        for (size_t k = 0; k < ps.size(); ++k) {
          const int p = ps[k];
          if (p == 0) fg = bg = -1;
          else if (p >= 30 && p <= 37) fg = colour(p - 30);
          else if (p >= 90 && p <= 97) fg = colour(p - 90 + 8);
          else if (p >= 40 && p <= 47) bg = colour(p - 40);
          else if (p >= 100 && p <= 107) bg = colour(p - 100 + 8);
          else if (p == 39) fg = -1;
          else if (p == 49) bg = -1;
          else if ((p == 38 || p == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
            (p == 38 ? fg : bg) = colour(ps[k + 2]);
            k += 2;
          } else if ((p == 38 || p == 48) && k + 4 < ps.size() && ps[k + 1] == 2) {
            (p == 38 ? fg : bg) = (2126 * ps[k + 2] + 7152 * ps[k + 3] + 722 * ps[k + 4]) / 10000;
            k += 4;
          }
        }
      }
      i = end + 1;
      continue;
    }
    size_t n = (static_cast<unsigned char>(line[i]) & 0x80) == 0 ? 1 : (line[i] & 0xE0) == 0xC0 ? 2
               : (line[i] & 0xF0) == 0xE0                                                   ? 3
                                                                                             : 4;
    cells.push_back(Cell{line.substr(i, n), fg, bg});
    i += n;
  }
  return cells;
}

// UTF-8 cells of one line, escapes left out; each half-block glyph is one cell.
inline std::vector<std::string> cellsOf(const std::string& line) {
  std::vector<std::string> out;
  for (const Cell& c : drawLine(line)) out.push_back(c.glyph);
  return out;
}

// Whether a line is drawn only of half blocks and spaces with one block at
// least (colour escapes aside).
inline bool isHalfBlockLine(const std::string& line) {
  bool block = false;
  for (const auto& c : cellsOf(line)) {
    if (c == "█" || c == "▀" || c == "▄") block = true;
    else if (c != " ") return false;
  }
  return block;
}

// The lines as a grey map, as a terminal with `pal` shows them: each cell is
// 1 module wide and 2 high, its drawn halves in the cell's text colour and
// the rest in its background, with `border` modules of the terminal's own
// background around everything (and after short lines), each module
// `scale` pixels.
inline std::string halfBlocksToPGM(const std::vector<std::string>& lines, const Palette& pal = darkPalette(),
                                   int scale = 6, int border = 6) {
  size_t cols = 0;
  std::vector<std::vector<Cell>> grid;
  for (const auto& l : lines) {
    grid.push_back(drawLine(l, pal));
    cols = std::max(cols, grid.back().size());
  }
  const int w = static_cast<int>(cols) + 2 * border, h = static_cast<int>(lines.size()) * 2 + 2 * border;
  std::vector<unsigned char> px(static_cast<size_t>(w) * scale * h * scale, static_cast<unsigned char>(pal.bg));
  for (size_t r = 0; r < grid.size(); ++r) {
    for (size_t c = 0; c < grid[r].size(); ++c) {
      const Cell& cell = grid[r][c];
      const bool top = cell.glyph == "█" || cell.glyph == "▀", bottom = cell.glyph == "█" || cell.glyph == "▄";
      const int fg = cell.fg < 0 ? pal.fg : cell.fg, bg = cell.bg < 0 ? pal.bg : cell.bg;
      for (int half = 0; half < 2; ++half) {
        const int grey = (half == 0 ? top : bottom) ? fg : bg;
        const int my = border + static_cast<int>(r) * 2 + half, mx = border + static_cast<int>(c);
        for (int y = 0; y < scale; ++y)
          for (int x = 0; x < scale; ++x)
            px[(static_cast<size_t>(my) * scale + y) * w * scale + mx * scale + x] = static_cast<unsigned char>(grey);
      }
    }
  }
  std::string pgm = "P5\n" + std::to_string(w * scale) + " " + std::to_string(h * scale) + "\n255\n";
  pgm.append(reinterpret_cast<const char*>(px.data()), px.size());
  return pgm;
}

// Runs zbarimg on the drawn lines; returns what it decoded (without the
// trailing line end), or "" when it found no QR code.
inline std::string decodeHalfBlocks(const std::vector<std::string>& lines, const Palette& pal = darkPalette()) {
  char tmpl[] = "/tmp/talmora-qr-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) return "";
  ::close(fd);
  const std::string path = std::string(tmpl) + ".pgm";
  std::filesystem::rename(tmpl, path);
  std::ofstream(path, std::ios::binary) << halfBlocksToPGM(lines, pal);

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
