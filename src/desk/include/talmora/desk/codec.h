#pragma once
// The shared-desk message codec: the frame type space and the fixed binary
// layouts of the input and control messages. Pure functions, no state.
#include <cstdint>
#include <string>
#include <string_view>

#include "talmora/desk/errors.h"
#include "talmora/util/result.h"

namespace talmora::desk {

// First byte of every frame's plaintext.
inline constexpr uint8_t MsgMove = 1;
inline constexpr uint8_t MsgWarp = 2;
inline constexpr uint8_t MsgButton = 3;
inline constexpr uint8_t MsgWheel = 4;
inline constexpr uint8_t MsgKey = 5;
inline constexpr uint8_t MsgEnter = 6;
inline constexpr uint8_t MsgLeave = 7;
inline constexpr uint8_t MsgReleaseAll = 8;
inline constexpr uint8_t MsgPing = 9;
inline constexpr uint8_t MsgPong = 10;
inline constexpr uint8_t MsgConfig = 11;
inline constexpr uint8_t FrameClipBegin = 16;
inline constexpr uint8_t FrameClipChunk = 17;
inline constexpr uint8_t FrameClipAbort = 18;
inline constexpr uint8_t FrameFileOffer = 24;
inline constexpr uint8_t FrameFileProgress = 25;
inline constexpr uint8_t FrameFileDone = 26;
inline constexpr uint8_t FrameFileCancel = 27;

// One input or control message. Fields a type does not carry stay zero.
struct Msg {
  uint8_t T = 0;
  int32_t DX = 0;
  int32_t DY = 0;
  int32_t X = 0;
  int32_t Y = 0;
  uint8_t Button = 0;
  bool Down = false;
  uint16_t HID = 0;
  uint64_t T64 = 0;
  uint8_t Layout = 0;
  uint8_t Flags = 0;

  friend bool operator==(const Msg&, const Msg&) = default;
};

// The plaintext of one frame for m. Types without a layout (7, 8 and every
// unassigned value) encode as the type byte alone. Never fails.
std::string Encode(const Msg& m);

// The message a frame's plaintext holds; bytes beyond the layout are ignored.
// Fails with error::short_message or error::unknown_type.
Result<Msg> DecodeMsg(std::string_view b);

// Clipboard frames: 16, 17, 18.
constexpr bool IsClipType(uint8_t t) { return t >= FrameClipBegin && t <= FrameClipAbort; }
// File-offer frames: 24 to 27.
constexpr bool IsFileType(uint8_t t) { return t >= FrameFileOffer && t <= FrameFileCancel; }

}  // namespace talmora::desk
