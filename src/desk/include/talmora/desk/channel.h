#pragma once
// The secure channel: the PIN-bound handshake (both sides; the first version
// here, the second in handshake_v2.h) and the ChaCha20-Poly1305 frames after
// it. A Conn allows one ReadMsg and one
// WriteMsg caller at a time, which may run concurrently with each other.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "talmora/desk/stream.h"
#include "talmora/util/result.h"

namespace talmora::desk {

using Key32 = std::array<uint8_t, 32>;

inline constexpr size_t kMaxPlaintext = 1 << 20;     // per frame
inline constexpr size_t kTagLen = 16;
inline constexpr int kPinIterations = 200'000;
inline constexpr size_t kHello1Len = 65, kHello2Len = 96, kHello3Len = 32;

// Labels both ends hold identically.
inline constexpr std::string_view kLabelI2R = "talmora-onedesk v1 i2r";
inline constexpr std::string_view kLabelR2I = "talmora-onedesk v1 r2i";
inline constexpr std::string_view kLabelConfirm = "talmora-onedesk v1 confirm";
inline constexpr std::string_view kConfirmResp = "resp";
inline constexpr std::string_view kConfirmInit = "init";

// An encrypted framed connection over a stream it does not own (and never
// closes). Movable, not copyable.
class Conn {
 public:
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) noexcept;
  ~Conn();

  // Seals and writes one frame. A plaintext over kMaxPlaintext fails with
  // error::bad_frame before anything is written or counted.
  Status WriteMsg(std::string_view plaintext) { return WriteMsg(plaintext, {}); }
  // The same frame as WriteMsg of head and body joined, without joining them.
  Status WriteMsg(std::string_view head, std::string_view body);
  // Reads and opens one frame; the plaintext is the caller's. Length errors
  // give error::bad_frame, authentication failures error::replay (the counter
  // stays).
  Result<std::string> ReadMsg();
  // The same as ReadMsg, but the plaintext stays in the connection's own
  // buffer: the view is good until the next ReadFrame or ReadMsg. The reader
  // loop uses it so a frame costs neither an allocation nor a copy.
  Result<std::string_view> ReadFrame();

  uint64_t sendSeq() const { return sendSeq_; }
  uint64_t recvSeq() const { return recvSeq_; }
  ByteStream& stream() { return *rw_; }

 private:
  struct Aead;
  Conn(ByteStream& rw, std::unique_ptr<Aead> send, std::unique_ptr<Aead> recv);
  friend Result<Conn> newConn(ByteStream& rw, const Key32& sendKey, const Key32& recvKey);

  // Makes k unread bytes available in the read buffer. The stream's end with
  // at most eofAt of them there is error::eof, with more error::unexpected_eof.
  Status fill(size_t k, size_t eofAt);
  // Takes the next frame's sealed body (ciphertext and tag) off the buffer.
  Status nextBody(unsigned char*& body, size_t& n);
  // Opens a body taken by nextBody into out (which may be the body itself).
  Status open(const unsigned char* body, size_t n, unsigned char* out);

  ByteStream* rw_;
  std::unique_ptr<Aead> sendAE_;
  std::unique_ptr<Aead> recvAE_;
  uint64_t sendSeq_ = 0;
  uint64_t recvSeq_ = 0;
  std::string sbuf_;  // length prefix and sealed body of the frame being sent
  // Bytes read from the stream and not yet opened, at [rpos_, rend_). Reads
  // ask for more than one frame, so small frames cost one read per many.
  std::unique_ptr<unsigned char[]> rbuf_;
  size_t rcap_ = 0, rpos_ = 0, rend_ = 0;
};

enum class HandshakeVersion : uint8_t { v1 = 1, v2 = 2 };

struct ResponderOptions {
  // The first version lets whoever connects search the PIN offline from
  // message 2; it stays for companions that speak nothing else.
  bool acceptV1 = true;
  // Off: a second-version message 1 is a bad frame, as to a program that
  // predates it (the peer tool's stand-in for one).
  bool acceptV2 = true;
};

// The responder's side: reads message 1, answers with message 2 of the version
// its first byte names, checks the initiator's tag. Errors: the stream's,
// error::bad_frame (an unknown version byte), error::old_version (version 1
// while it is not accepted), the key agreement's, error::wrong_pin.
Result<Conn> ServerHandshake(ByteStream& rw, std::string_view pin, ResponderOptions opt = {});
// The initiator's side, as the companion app runs it; error::wrong_pin when the
// responder's tag does not match. A responder that knows only the first
// version ends the stream instead of answering a second-version message 1.
Result<Conn> ClientHandshake(ByteStream& rw, std::string_view pin, HandshakeVersion v = HandshakeVersion::v1);

// The steps of the handshake, for the handshake itself and its tests.
struct KeyPair {
  Key32 priv;
  Key32 pub;
};
Result<KeyPair> genEphemeral();
// X25519(priv, peer); fails for a peer key that gives an all-zero secret.
Result<Key32> sharedSecret(const Key32& priv, const Key32& peerPub);
struct DerivedKeys {
  Key32 i2r;
  Key32 r2i;
  Key32 confirm;
};
Result<DerivedKeys> deriveKeys(std::string_view pin, const Key32& initNonce, const Key32& initPub,
                               const Key32& respNonce, const Key32& respPub, const Key32& shared,
                               int iterations = kPinIterations);
Key32 confirmTag(const Key32& confirmKey, std::string_view label, std::string_view transcript);
// The first 32 bytes of HKDF-SHA256 (ikm, a 32-byte salt, info).
Status hkdfSha256(const unsigned char* ikm, size_t ikmLen, const unsigned char* salt, std::string_view info,
                  Key32& out);
Result<Conn> newConn(ByteStream& rw, const Key32& sendKey, const Key32& recvKey);

namespace detail {
// Handshakes with a chosen PIN stretching count; only fuzzing uses another.
Result<Conn> serverHandshake(ByteStream& rw, std::string_view pin, int iterations, ResponderOptions opt = {});
Result<Conn> clientHandshake(ByteStream& rw, std::string_view pin, int iterations);
}  // namespace detail

}  // namespace talmora::desk
