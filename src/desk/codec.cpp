#include "talmora/desk/codec.h"

namespace talmora::desk {
namespace {

void put32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

uint32_t get32(std::string_view b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

// Minimum encoded length per type; 0 marks an unassigned input type.
constexpr uint8_t kMinLen[12] = {0, 9, 9, 3, 9, 4, 9, 1, 1, 9, 9, 3};

}  // namespace

std::string Encode(const Msg& m) {
  std::string out;
  out.reserve(9);
  out.push_back(static_cast<char>(m.T));
  switch (m.T) {
    case MsgMove:
    case MsgWheel:
      put32(out, static_cast<uint32_t>(m.DX));
      put32(out, static_cast<uint32_t>(m.DY));
      break;
    case MsgWarp:
    case MsgEnter:
      put32(out, static_cast<uint32_t>(m.X));
      put32(out, static_cast<uint32_t>(m.Y));
      break;
    case MsgButton:
      out.push_back(static_cast<char>(m.Button));
      out.push_back(m.Down ? 1 : 0);
      break;
    case MsgKey:
      out.push_back(static_cast<char>(m.HID >> 8));
      out.push_back(static_cast<char>(m.HID));
      out.push_back(m.Down ? 1 : 0);
      break;
    case MsgPing:
    case MsgPong:
      put32(out, static_cast<uint32_t>(m.T64 >> 32));
      put32(out, static_cast<uint32_t>(m.T64));
      break;
    case MsgConfig:
      out.push_back(static_cast<char>(m.Layout));
      out.push_back(static_cast<char>(m.Flags));
      break;
    default:
      break;
  }
  return out;
}

Result<Msg> DecodeMsg(std::string_view b) {
  if (b.empty()) return makeError(error::short_message);
  Msg m;
  m.T = static_cast<uint8_t>(b[0]);
  if (m.T == 0 || m.T > MsgConfig) return makeError(error::unknown_type);
  if (b.size() < kMinLen[m.T]) return makeError(error::short_message);
  auto byte = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  switch (m.T) {
    case MsgMove:
    case MsgWheel:
      m.DX = static_cast<int32_t>(get32(b, 1));
      m.DY = static_cast<int32_t>(get32(b, 5));
      break;
    case MsgWarp:
    case MsgEnter:
      m.X = static_cast<int32_t>(get32(b, 1));
      m.Y = static_cast<int32_t>(get32(b, 5));
      break;
    case MsgButton:
      m.Button = byte(1);
      m.Down = byte(2) != 0;
      break;
    case MsgKey:
      m.HID = static_cast<uint16_t>(byte(1) << 8 | byte(2));
      m.Down = byte(3) != 0;
      break;
    case MsgPing:
    case MsgPong:
      m.T64 = static_cast<uint64_t>(get32(b, 1)) << 32 | get32(b, 5);
      break;
    case MsgConfig:
      m.Layout = byte(1);
      m.Flags = byte(2);
      break;
    default:
      break;
  }
  return m;
}

}  // namespace talmora::desk
