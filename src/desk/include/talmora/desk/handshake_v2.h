#pragma once
// The second handshake version: CPace (ristretto255, SHA-512) bound to the
// PIN, then the traffic keys of the framed channel and a confirmation tag each
// way. Message sizes are those of the first version (65, 96, 32), chosen by
// message 1's version byte 2. The steps are pure functions of their inputs
// (the random ones passed in), so the test vectors run the very code the
// handshakes use; the stream drivers draw fresh randomness. Stateless; safe
// from any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "talmora/desk/channel.h"
#include "talmora/desk/cpace.h"

namespace talmora::desk::v2 {

inline constexpr uint8_t kVersion = 2;
inline constexpr std::string_view kLabelI2R = "talmora-onedesk v2 i2r";
inline constexpr std::string_view kLabelR2I = "talmora-onedesk v2 r2i";
inline constexpr std::string_view kLabelConfirm = "talmora-onedesk v2 confirm";
// CPace's channel identifier: the protocol and both roles.
inline constexpr std::string_view kProtocol = "talmora-onedesk v2";
inline constexpr std::string_view kInitiatorId = "initiator";
inline constexpr std::string_view kResponderId = "responder";

using Msg1 = std::array<uint8_t, kHello1Len>;
using Msg2 = std::array<uint8_t, kHello2Len>;

// One side's random inputs: its nonce and its CPace scalar.
struct Secrets {
  Key32 nonce;
  cpace::Scalar scalar;
  ~Secrets() { cpace::wipe(this, sizeof *this); }
};
// Fresh ones from the system's random source.
Result<Secrets> freshSecrets();

std::string channelId();
// The generator of this PIN for the session of this initiator nonce.
cpace::Element generator(std::string_view pin, const Key32& initNonce);
// CPace's ISK with sid = the initiator nonce, ADa = the version byte and
// ADb = the responder nonce.
cpace::Isk sessionKey(const Key32& initNonce, const cpace::Element& k, const cpace::Element& ya,
                      const cpace::Element& yb, const Key32& respNonce);
// The 129 bytes both tags cover: 2, initiator nonce, Ya, responder nonce, Yb.
std::string transcript(const Key32& initNonce, const cpace::Element& ya, const Key32& respNonce,
                       const cpace::Element& yb);
// HKDF-SHA256 of the ISK, salted with SHA-256(initiator nonce ‖ responder
// nonce), under each key's label.
Result<DerivedKeys> deriveKeys(const cpace::Isk& isk, const Key32& initNonce, const Key32& respNonce);

// Everything one run yields, for the sides and their vectors.
struct Run {
  cpace::Element g;  // this side's generator
  cpace::Element ya, yb;
  cpace::Element k;
  cpace::Isk isk;
  DerivedKeys keys;
  Key32 respTag, initTag;
  ~Run() { cpace::wipe(this, sizeof *this); }
};

// The initiator's message 1.
Result<Msg1> message1(std::string_view pin, const Secrets& mine);
// The responder's answer to message 1: message 2 and what message 3 must
// carry. Errors: error::bad_frame (version byte), error::low_order_key.
Result<Msg2> answer(std::string_view pin, const Msg1& m1, const Secrets& mine, Run& run);
// The initiator's check of message 2; run.initTag is then message 3. Errors:
// error::low_order_key, error::wrong_pin.
Status finish(std::string_view pin, const Secrets& mine, const Msg2& m2, Run& run);

// The stream drivers. serve takes message 1 as already read.
Result<Conn> serve(ByteStream& rw, std::string_view pin, const Msg1& m1);
Result<Conn> initiate(ByteStream& rw, std::string_view pin);

}  // namespace talmora::desk::v2
