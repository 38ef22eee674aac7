// bench_desk [rounds]: frames of 9 bytes and 256 KiB sealed with WriteMsg and
// opened with ReadFrame (the link's reader) and ReadMsg, each against a bare
// OpenSSL ChaCha20-Poly1305 loop in the same rounds, from memory and over
// loopback TCP; then the handshake's duration, and the ristretto255 scalar
// multiplication of the seam (libsodium) against our own (the Windows
// build's). Prints min/median/max over the rounds, ratios per round; the
// loops are timed in thread CPU time.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>

#include <thread>

#include "../common/desk_tcp.h"
#include "r255.h"
#include "talmora/desk/channel.h"
#include "talmora/desk/mem_pipe.h"
#include "talmora/util/crypto.h"

using namespace talmora::desk;
using Clock = std::chrono::steady_clock;

namespace {

Key32 keyOf(uint8_t b) {
  Key32 k;
  k.fill(b);
  return k;
}

void nonceOf(unsigned char n[12], uint64_t seq) {
  std::memset(n, 0, 4);
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<unsigned char>(seq >> (56 - 8 * i));
}

// Discards what is written.
class NullStream final : public ByteStream {
 public:
  talmora::Result<size_t> readSome(void*, size_t) override { return makeError(error::eof); }
  talmora::Status writeAll(const void* p, size_t n) override {
    sink_ ^= n ? static_cast<const unsigned char*>(p)[n - 1] : 0;
    return {};
  }
  unsigned sink_ = 0;
};

// Collects, then serves, a recorded byte stream.
class TapeStream final : public ByteStream {
 public:
  talmora::Result<size_t> readSome(void* buf, size_t n) override {
    if (at_ >= tape.size()) return makeError(error::eof);
    size_t k = std::min(n, tape.size() - at_);
    std::memcpy(buf, tape.data() + at_, k);
    at_ += k;
    return k;
  }
  talmora::Status writeAll(const void* p, size_t n) override {
    tape.append(static_cast<const char*>(p), n);
    return {};
  }
  std::string tape;

 private:
  size_t at_ = 0;
};

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The loops run on one thread and the machine may be shared: they are timed
// by this thread's CPU time, which another process's load does not stretch.
struct CpuClock {
  using time_point = double;
  static double now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  }
};
double cpuSince(double t0) { return CpuClock::now() - t0; }

// Bare seal loop: nonce per frame, update, final, tag, into one buffer.
double bareSeal(size_t len, int frames) {
  std::string plain(len, 'p');
  std::vector<unsigned char> out(len + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  Key32 k = keyOf(1);
  EVP_EncryptInit_ex(c, EVP_chacha20_poly1305(), nullptr, k.data(), nullptr);
  auto t0 = CpuClock::now();
  for (int i = 0; i < frames; ++i) {
    unsigned char n[12];
    nonceOf(n, static_cast<uint64_t>(i));
    int l = 0, f = 0;
    EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, n);
    EVP_EncryptUpdate(c, out.data(), &l, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(len));
    EVP_EncryptFinal_ex(c, out.data() + l, &f);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + len);
  }
  double s = cpuSince(t0);
  EVP_CIPHER_CTX_free(c);
  return s;
}

// Bare open loop over frames sealed beforehand (bodies only, no prefix).
// withCopy first copies each body into a reused buffer, as reading it from
// any stream must.
double bareOpen(const std::vector<std::string>& bodies, bool withCopy = false) {
  Key32 k = keyOf(1);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(c, EVP_chacha20_poly1305(), nullptr, k.data(), nullptr);
  std::vector<unsigned char> out(bodies.empty() ? 0 : bodies[0].size());
  std::string wire(out.size(), '\0');
  auto t0 = CpuClock::now();
  for (size_t i = 0; i < bodies.size(); ++i) {
    const std::string* bp = &bodies[i];
    if (withCopy) {
      std::memcpy(wire.data(), bp->data(), bp->size());
      bp = &wire;
    }
    const auto& b = *bp;
    size_t len = b.size() - 16;
    unsigned char n[12];
    nonceOf(n, i);
    int l = 0, f = 0;
    EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, n);
    EVP_DecryptUpdate(c, out.data(), &l, reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(len));
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<char*>(b.data() + len));
    if (EVP_DecryptFinal_ex(c, out.data() + l, &f) != 1) std::abort();
  }
  double s = cpuSince(t0);
  EVP_CIPHER_CTX_free(c);
  return s;
}

double connSeal(size_t len, int frames) {
  NullStream null;
  auto conn = newConn(null, keyOf(1), keyOf(2));
  std::string plain(len, 'p');
  auto t0 = CpuClock::now();
  for (int i = 0; i < frames; ++i)
    if (!conn->WriteMsg(plain)) std::abort();
  return cpuSince(t0);
}

struct Recorded {
  std::unique_ptr<TapeStream> tape;
  std::vector<std::string> bodies;
};

Recorded record(size_t len, int frames) {
  Recorded r;
  r.tape = std::make_unique<TapeStream>();
  auto conn = newConn(*r.tape, keyOf(1), keyOf(2));
  std::string plain(len, 'p');
  for (int i = 0; i < frames; ++i)
    if (!conn->WriteMsg(plain)) std::abort();
  const size_t step = 4 + len + 16;
  for (int i = 0; i < frames; ++i) r.bodies.push_back(r.tape->tape.substr(i * step + 4, len + 16));
  return r;
}

double connOpen(TapeStream& tape, int frames, bool owned) {
  auto conn = newConn(tape, keyOf(2), keyOf(1));
  unsigned sink = 0;
  auto t0 = CpuClock::now();
  for (int i = 0; i < frames; ++i) {
    if (owned) {
      auto p = conn->ReadMsg();
      if (!p) std::abort();
      sink += static_cast<unsigned char>(p->back());
    } else {
      auto p = conn->ReadFrame();
      if (!p) std::abort();
      sink += static_cast<unsigned char>(p->back());
    }
  }
  double s = cpuSince(t0);
  if (sink == 1) std::printf(" ");
  return s;
}

// The product's path: the recorded frames arrive over loopback TCP from a
// writer thread. The bare loop reads each frame whole with recv(MSG_WAITALL)
// into one buffer and opens it there; ReadFrame reads through the desk
// stream. Both pay the kernel's copy.
bool recvAll(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::recv(fd, p, n, MSG_WAITALL);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

double socketOpen(const TapeStream& tape, int frames, bool bare) {
  auto pair = talmora::bench::tcpPair();
  std::thread writer([&] { (void)pair.a->writeAll(tape.tape.data(), tape.tape.size()); });
  double s;
  if (bare) {
    Key32 k = keyOf(1);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(c, EVP_chacha20_poly1305(), nullptr, k.data(), nullptr);
    std::vector<unsigned char> buf(4 + kMaxPlaintext + 16);
    const int fd = pair.b->fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // the plainest reader blocks
    auto t0 = CpuClock::now();
    for (int i = 0; i < frames; ++i) {
      if (!recvAll(fd, buf.data(), 4)) std::abort();
      const size_t n = size_t(buf[0]) << 24 | size_t(buf[1]) << 16 | size_t(buf[2]) << 8 | buf[3];
      if (!recvAll(fd, buf.data(), n)) std::abort();
      unsigned char nonce[12];
      nonceOf(nonce, uint64_t(i));
      int l = 0, f = 0;
      EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce);
      EVP_DecryptUpdate(c, buf.data(), &l, buf.data(), static_cast<int>(n - 16));
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, 16, buf.data() + n - 16);
      if (EVP_DecryptFinal_ex(c, buf.data() + l, &f) != 1) std::abort();
    }
    s = cpuSince(t0);
    EVP_CIPHER_CTX_free(c);
  } else {
    auto conn = newConn(*pair.b, keyOf(2), keyOf(1));
    unsigned sink = 0;
    auto t0 = CpuClock::now();
    for (int i = 0; i < frames; ++i) {
      auto p = conn->ReadFrame();
      if (!p) std::abort();
      sink += static_cast<unsigned char>(p->back());
    }
    s = cpuSince(t0);
    if (sink == 1) std::printf(" ");
  }
  writer.join();
  return s;
}

// min/median/max of a set of figures.
struct Spread {
  double lo, mid, hi;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

void line(const char* what, size_t len, int frames, const std::vector<double>& secs) {
  std::vector<double> mbs;
  for (double s : secs) mbs.push_back(double(len) * frames / 1e6 / s);
  Spread m = spread(mbs);
  std::printf("  %-28s MB/s min %8.1f  median %8.1f  max %8.1f\n", what, m.lo, m.mid, m.hi);
}

// Ratio bare time / our time, per round (above 1: ours is faster).
void ratio(const char* what, const std::vector<double>& bare, const std::vector<double>& ours) {
  std::vector<double> r;
  for (size_t i = 0; i < bare.size(); ++i) r.push_back(bare[i] / ours[i]);
  Spread m = spread(r);
  std::printf("  ratio %-22s min %.3f  median %.3f  max %.3f\n", what, m.lo, m.mid, m.hi);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  struct Size {
    size_t len;
    int frames;
  } sizes[] = {{9, 1'000'000}, {256 * 1024, 400}};
  std::printf("%d rounds; each round runs every loop once, in alternating order\n", rounds);
  for (const auto& sz : sizes) {
    std::vector<double> ours, bare;
    for (int r = 0; r < rounds; ++r) {
      if (r % 2) ours.push_back(connSeal(sz.len, sz.frames));
      bare.push_back(bareSeal(sz.len, sz.frames));
      if (r % 2 == 0) ours.push_back(connSeal(sz.len, sz.frames));
    }
    std::printf("seal %zu B x %d\n", sz.len, sz.frames);
    line("bare AEAD loop", sz.len, sz.frames, bare);
    line("WriteMsg", sz.len, sz.frames, ours);
    ratio("WriteMsg / bare", bare, ours);

    std::vector<double> frame, owned, bareO, bareCopy;
    for (int r = 0; r < rounds; ++r) {
      Recorded rec = record(sz.len, sz.frames);
      Recorded rec2 = record(sz.len, sz.frames);
      if (r % 2) {
        frame.push_back(connOpen(*rec.tape, sz.frames, false));
        owned.push_back(connOpen(*rec2.tape, sz.frames, true));
      }
      bareO.push_back(bareOpen(rec.bodies));
      bareCopy.push_back(bareOpen(rec.bodies, true));
      if (r % 2 == 0) {
        frame.push_back(connOpen(*rec.tape, sz.frames, false));
        owned.push_back(connOpen(*rec2.tape, sz.frames, true));
      }
    }
    std::printf("open %zu B x %d\n", sz.len, sz.frames);
    line("bare AEAD loop", sz.len, sz.frames, bareO);
    line("bare loop + copy of the read", sz.len, sz.frames, bareCopy);
    line("ReadFrame (the link's)", sz.len, sz.frames, frame);
    line("ReadMsg (owned string)", sz.len, sz.frames, owned);
    ratio("ReadFrame / bare", bareO, frame);
    ratio("ReadFrame / bare + copy", bareCopy, frame);
    ratio("ReadMsg / bare", bareO, owned);

    std::vector<double> sockOurs, sockBare;
    for (int r = 0; r < rounds; ++r) {
      Recorded rec = record(sz.len, sz.frames);
      if (r % 2) sockOurs.push_back(socketOpen(*rec.tape, sz.frames, false));
      sockBare.push_back(socketOpen(*rec.tape, sz.frames, true));
      if (r % 2 == 0) sockOurs.push_back(socketOpen(*rec.tape, sz.frames, false));
    }
    std::printf("open %zu B x %d over loopback TCP (reader's CPU time)\n", sz.len, sz.frames);
    line("bare recv + open loop", sz.len, sz.frames, sockBare);
    line("ReadFrame over TcpStream", sz.len, sz.frames, sockOurs);
    ratio("ReadFrame / bare", sockBare, sockOurs);
  }
  // The handshakes: both sides over an in-memory pipe; the first version
  // stretches the PIN on each side, the second runs CPace instead.
  auto handshakeMs = [&](HandshakeVersion v) {
    std::vector<double> ms;
    for (int i = 0; i < 2 * rounds + 1; ++i) {
      auto [a, b] = memPipe();
      auto t0 = Clock::now();
      auto srv = std::async(std::launch::async, [s = b.get()] { return ServerHandshake(*s, "4821"); });
      auto cli = ClientHandshake(*a, "4821", v);
      auto sres = srv.get();
      if (!cli || !sres) std::abort();
      ms.push_back(secondsSince(t0) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    return ms;
  };
  const auto v1 = handshakeMs(HandshakeVersion::v1);
  const auto v2 = handshakeMs(HandshakeVersion::v2);
  std::printf("handshake v1 (both sides, 200000 PBKDF2 iterations each, in parallel): median %.1f ms, min %.1f ms\n",
              v1[v1.size() / 2], v1.front());
  std::printf("handshake v2 (both sides, CPace over ristretto255): median %.2f ms, min %.2f ms (v1 / v2 = %.0fx)\n",
              v2[v2.size() / 2], v2.front(), v1[v1.size() / 2] / v2[v2.size() / 2]);

  // One scalar multiplication each way in alternating rounds, each on the
  // product of the one before, so that neither side can skip work.
  std::array<uint8_t, 64> seed;
  seed.fill(7);
  const talmora::Bytes32 n = talmora::ristretto255RandomScalar();
  talmora::Bytes32 pSodium = talmora::ristretto255FromUniform(seed), pOwn = pSodium;
  constexpr int kMults = 200;
  std::vector<double> sodiumUs, ownUs;
  for (int r = 0; r < 2 * rounds + 1; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < kMults; ++i) pSodium = talmora::ristretto255ScalarMult(n, pSodium).value();
    sodiumUs.push_back(secondsSince(t0) * 1e6 / kMults);
    t0 = Clock::now();
    for (int i = 0; i < kMults; ++i) pOwn = talmora::r255::scalarMult(n, pOwn).value();
    ownUs.push_back(secondsSince(t0) * 1e6 / kMults);
  }
  if (pSodium != pOwn) std::abort();
  std::sort(sodiumUs.begin(), sodiumUs.end());
  std::sort(ownUs.begin(), ownUs.end());
  std::printf("ristretto255 n*P: libsodium median %.1f us, our own median %.1f us (own / libsodium = %.2fx)\n",
              sodiumUs[sodiumUs.size() / 2], ownUs[ownUs.size() / 2], ownUs[ownUs.size() / 2] / sodiumUs[sodiumUs.size() / 2]);
  return 0;
}
