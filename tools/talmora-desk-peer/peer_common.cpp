#include "peer_common.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "talmora/desk/codec.h"
#include "talmora/util/crypto.h"

namespace talmora::desk::peer {

namespace {

bool parseU64(std::string_view s, uint64_t& out) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

Result<deskHello> helloFromFlags(const Flags& f) {
  deskHello h;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "desk-peer");
  h.name = f.get("name", host);
  struct {
    const char* flag;
    int32_t* field;
    int64_t def;
  } dims[] = {{"x", &h.x, 0}, {"y", &h.y, 0}, {"w", &h.w, 1920}, {"h", &h.h, 1080}};
  for (auto& d : dims) {
    auto v = f.getInt(d.flag, d.def, INT32_MIN, INT32_MAX);
    if (!v) return v.error();
    *d.field = static_cast<int32_t>(*v);
  }
  return h;
}

void Printer::line(const std::string& s) {
  std::lock_guard lk(mu_);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string frameLine(std::string_view p) {
  int t = p.empty() ? 0 : static_cast<uint8_t>(p[0]);
  return "msg " + std::to_string(t) + " " + toHex(p);
}

std::string helloLine(const deskHello& h) {
  return "hello " + h.name + " " + std::to_string(h.x) + " " + std::to_string(h.y) + " " + std::to_string(h.w) +
         " " + std::to_string(h.h);
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

Result<std::string> fromHex(std::string_view h) {
  if (h.size() % 2) return Error{"odd number of hex digits"};
  std::string out;
  for (size_t i = 0; i < h.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(h.data() + i, h.data() + i + 2, v, 16);
    if (ec != std::errc() || p != h.data() + i + 2) return Error{"not hex: " + std::string(h)};
    out.push_back(static_cast<char>(v));
  }
  return out;
}

constexpr uint32_t kClipChunk = 262144;
constexpr size_t kClipMax = 33554432;

}  // namespace

Result<Command> parseCommand(std::string_view line, uint32_t& clipSerial) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  auto w = words(line);
  Command c;
  if (w.empty() || w[0][0] == '#') return c;
  const std::string_view cmd = w[0];
  auto ints = [&](size_t n, std::vector<int64_t>& out) -> Status {
    if (w.size() != n + 1) return Error{std::string(cmd) + ": needs " + std::to_string(n) + " numbers"};
    for (size_t i = 1; i <= n; ++i) {
      int64_t v;
      if (!parseToolInt(w[i], v)) return Error{std::string(cmd) + ": not a number: " + std::string(w[i])};
      out.push_back(v);
    }
    return {};
  };
  std::vector<int64_t> v;
  Msg m;
  struct Simple {
    std::string_view name;
    uint8_t type;
    size_t args;
  };
  static constexpr Simple kSimple[] = {
      {"move", MsgMove, 2},     {"warp", MsgWarp, 2},   {"button", MsgButton, 2},
      {"wheel", MsgWheel, 2},   {"key", MsgKey, 2},     {"enter", MsgEnter, 2},
      {"leave", MsgLeave, 0},   {"releaseall", MsgReleaseAll, 0}, {"config", MsgConfig, 2},
  };
  for (const auto& s : kSimple) {
    if (cmd != s.name) continue;
    if (auto st = ints(s.args, v); !st) return st.error();
    m.T = s.type;
    switch (s.type) {
      case MsgMove:
      case MsgWheel:
        m.DX = static_cast<int32_t>(v[0]);
        m.DY = static_cast<int32_t>(v[1]);
        break;
      case MsgWarp:
      case MsgEnter:
        m.X = static_cast<int32_t>(v[0]);
        m.Y = static_cast<int32_t>(v[1]);
        break;
      case MsgButton:
        m.Button = static_cast<uint8_t>(v[0]);
        m.Down = v[1] != 0;
        break;
      case MsgKey:
        m.HID = static_cast<uint16_t>(v[0]);
        m.Down = v[1] != 0;
        break;
      case MsgConfig:
        m.Layout = static_cast<uint8_t>(v[0]);
        m.Flags = static_cast<uint8_t>(v[1]);
        break;
    }
    c.kind = Command::kFrames;
    c.frames.push_back(Encode(m));
    return c;
  }
  if (cmd == "ping" || cmd == "pong") {
    m.T = cmd == "ping" ? MsgPing : MsgPong;
    if (w.size() == 2) {
      if (!parseU64(w[1], m.T64)) return Error{std::string(cmd) + ": not a number"};
    } else if (w.size() == 1 && cmd == "ping") {
      m.T64 = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    } else {
      return Error{"pong: needs the time"};
    }
    c.kind = Command::kFrames;
    c.frames.push_back(Encode(m));
    return c;
  }
  if (cmd == "raw") {
    std::string all;
    for (size_t i = 1; i < w.size(); ++i) all += w[i];
    auto b = fromHex(all);
    if (!b) return b.error();
    c.kind = Command::kFrames;
    c.frames.push_back(*b);
    return c;
  }
  if (cmd == "frame") {
    // frame <type> <text...>: a type byte followed by the rest of the line.
    if (w.size() < 2) return Error{"frame: needs a type"};
    int64_t t;
    if (!parseToolInt(w[1], t) || t < 0 || t > 255) return Error{"frame: bad type"};
    size_t at = static_cast<size_t>(w[1].data() + w[1].size() - line.data());
    std::string_view rest = line.substr(at);
    if (!rest.empty()) rest.remove_prefix(1);
    c.kind = Command::kFrames;
    c.frames.push_back(std::string(1, static_cast<char>(t)) + std::string(rest));
    return c;
  }
  if (cmd == "clip") {
    if (w.size() < 2 || (w[1] != "text" && w[1] != "hex")) return Error{"clip: use 'clip text TEXT' or 'clip hex FORMAT HEX'"};
    std::string content;
    uint8_t format = 1;
    if (w[1] == "text") {
      size_t at = static_cast<size_t>(w[1].data() + w[1].size() - line.data());
      std::string_view rest = line.substr(at);
      if (!rest.empty()) rest.remove_prefix(1);
      content = rest;
    } else {
      int64_t f;
      if (w.size() != 4 || !parseToolInt(w[2], f) || f < 0 || f > 255) return Error{"clip hex: needs FORMAT HEX"};
      format = static_cast<uint8_t>(f);
      auto b = fromHex(w[3]);
      if (!b) return b.error();
      content = *b;
    }
    if (content.empty() || content.size() > kClipMax) return Error{"clip: content must be 1 byte to 32 MiB"};
    const uint32_t serial = ++clipSerial;
    std::string begin(1, static_cast<char>(FrameClipBegin));
    begin.push_back(static_cast<char>(format));
    put32(begin, static_cast<uint32_t>(content.size()));
    put32(begin, serial);
    c.frames.push_back(begin);
    for (size_t off = 0; off < content.size(); off += kClipChunk) {
      std::string chunk(1, static_cast<char>(FrameClipChunk));
      put32(chunk, serial);
      put32(chunk, static_cast<uint32_t>(off));
      chunk.append(content, off, kClipChunk);
      c.frames.push_back(std::move(chunk));
    }
    c.kind = Command::kFrames;
    return c;
  }
  if (cmd == "sleep") {
    if (auto st = ints(1, v); !st) return st.error();
    c.kind = Command::kSleep;
    c.sleepMs = std::max<int64_t>(v[0], 0);
    return c;
  }
  if (cmd == "quit") {
    c.kind = Command::kQuit;
    return c;
  }
  return Error{"unknown command: " + std::string(cmd)};
}

}  // namespace talmora::desk::peer
