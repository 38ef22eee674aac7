#include "talmora/desk/handshake_v2.h"

#include <cstring>

#include "talmora/util/crypto.h"

namespace talmora::desk::v2 {
namespace {

std::string_view view(const Key32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

template <size_t N>
std::array<uint8_t, 32> at(const std::array<uint8_t, N>& m, size_t off) {
  std::array<uint8_t, 32> k;
  std::memcpy(k.data(), m.data() + off, 32);
  return k;
}

struct WipeKeys {
  DerivedKeys& k;
  ~WipeKeys() { cpace::wipe(&k, sizeof k); }
};

}  // namespace

Result<Secrets> freshSecrets() {
  Secrets s;
  const std::string n = randomBytes(s.nonce.size());
  std::memcpy(s.nonce.data(), n.data(), n.size());
  s.scalar = cpace::sampleScalar();
  return s;
}

std::string channelId() { return cpace::lvCat({kProtocol, kInitiatorId, kResponderId}); }

cpace::Element generator(std::string_view pin, const Key32& initNonce) {
  return cpace::calculateGenerator(pin, channelId(), view(initNonce));
}

cpace::Isk sessionKey(const Key32& initNonce, const cpace::Element& k, const cpace::Element& ya,
                      const cpace::Element& yb, const Key32& respNonce) {
  const char ada = static_cast<char>(kVersion);
  return cpace::intermediateKey(view(initNonce), k,
                                cpace::transcriptIr(ya, std::string_view(&ada, 1), yb, view(respNonce)));
}

std::string transcript(const Key32& initNonce, const cpace::Element& ya, const Key32& respNonce,
                       const cpace::Element& yb) {
  std::string t;
  t.reserve(129);
  t.push_back(static_cast<char>(kVersion));
  t += view(initNonce);
  t += cpace::bytes(ya);
  t += view(respNonce);
  t += cpace::bytes(yb);
  return t;
}

Result<DerivedKeys> deriveKeys(const cpace::Isk& isk, const Key32& initNonce, const Key32& respNonce) {
  const Sha256Digest salt = sha256(std::string(view(initNonce)) + std::string(view(respNonce)));
  DerivedKeys k;
  for (auto [label, out] : {std::pair{kLabelI2R, &k.i2r}, {kLabelR2I, &k.r2i}, {kLabelConfirm, &k.confirm}})
    if (auto s = hkdfSha256(isk.data(), isk.size(), salt.data(), label, *out); !s) return s.error();
  return k;
}

namespace {

// The part both sides compute alike once both shares are known.
Status agree(const Key32& iNonce, const Key32& rNonce, Run& run) {
  run.isk = sessionKey(iNonce, run.k, run.ya, run.yb, rNonce);
  auto keys = deriveKeys(run.isk, iNonce, rNonce);
  if (!keys) return keys.error();
  run.keys = *keys;
  WipeKeys wipe{*keys};
  const std::string t = transcript(iNonce, run.ya, rNonce, run.yb);
  run.respTag = confirmTag(run.keys.confirm, kConfirmResp, t);
  run.initTag = confirmTag(run.keys.confirm, kConfirmInit, t);
  return {};
}

}  // namespace

Result<Msg1> message1(std::string_view pin, const Secrets& mine) {
  auto ya = cpace::scalarMultVfy(mine.scalar, generator(pin, mine.nonce));
  if (!ya) return ya.error();
  Msg1 m1;
  m1[0] = kVersion;
  std::memcpy(m1.data() + 1, mine.nonce.data(), 32);
  std::memcpy(m1.data() + 33, ya->data(), 32);
  return m1;
}

Result<Msg2> answer(std::string_view pin, const Msg1& m1, const Secrets& mine, Run& run) {
  if (m1[0] != kVersion) return makeError(error::bad_frame);
  const Key32 iNonce = at(m1, 1);
  run.ya = at(m1, 33);
  run.g = generator(pin, iNonce);
  auto yb = cpace::scalarMultVfy(mine.scalar, run.g);
  if (!yb) return yb.error();
  run.yb = *yb;
  // An initiator share that does not decode, or is the identity, is refused
  // before anything is written.
  auto k = cpace::scalarMultVfy(mine.scalar, run.ya);
  if (!k) return k.error();
  run.k = *k;
  cpace::wipe(k->data(), k->size());
  if (auto s = agree(iNonce, mine.nonce, run); !s) return s.error();
  Msg2 m2;
  std::memcpy(m2.data(), mine.nonce.data(), 32);
  std::memcpy(m2.data() + 32, run.yb.data(), 32);
  std::memcpy(m2.data() + 64, run.respTag.data(), 32);
  return m2;
}

Status finish(std::string_view pin, const Secrets& mine, const Msg2& m2, Run& run) {
  const Key32 rNonce = at(m2, 0);
  run.g = generator(pin, mine.nonce);
  auto ya = cpace::scalarMultVfy(mine.scalar, run.g);
  if (!ya) return ya.error();
  run.ya = *ya;
  run.yb = at(m2, 32);
  auto k = cpace::scalarMultVfy(mine.scalar, run.yb);
  if (!k) return k.error();
  run.k = *k;
  cpace::wipe(k->data(), k->size());
  if (auto s = agree(mine.nonce, rNonce, run); !s) return s;
  if (!constantTimeEqual(view(run.respTag), std::string_view(reinterpret_cast<const char*>(m2.data() + 64), 32)))
    return makeError(error::wrong_pin);
  return {};
}

Result<Conn> serve(ByteStream& rw, std::string_view pin, const Msg1& m1) {
  auto mine = freshSecrets();
  if (!mine) return mine.error();
  Run run;
  auto m2 = answer(pin, m1, *mine, run);
  if (!m2) return m2.error();
  if (auto s = rw.writeAll(m2->data(), m2->size()); !s) return s.error();
  unsigned char m3[kHello3Len];
  if (auto s = readFull(rw, m3, sizeof m3); !s) return s.error();
  if (!constantTimeEqual(view(run.initTag), std::string_view(reinterpret_cast<char*>(m3), sizeof m3)))
    return makeError(error::wrong_pin);
  return newConn(rw, run.keys.r2i, run.keys.i2r);
}

Result<Conn> initiate(ByteStream& rw, std::string_view pin) {
  auto mine = freshSecrets();
  if (!mine) return mine.error();
  auto m1 = message1(pin, *mine);
  if (!m1) return m1.error();
  if (auto s = rw.writeAll(m1->data(), m1->size()); !s) return s.error();
  Msg2 m2;
  if (auto s = readFull(rw, m2.data(), m2.size()); !s) return s.error();
  Run run;
  if (auto s = finish(pin, *mine, m2, run); !s) return s.error();
  if (auto s = rw.writeAll(run.initTag.data(), run.initTag.size()); !s) return s.error();
  return newConn(rw, run.keys.i2r, run.keys.r2i);
}

}  // namespace talmora::desk::v2
