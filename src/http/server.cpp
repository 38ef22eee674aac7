#include "talmora/http/server.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "connection.h"
#include "net.h"
#include "refuser.h"
#include "talmora/util/memory_release.h"

namespace talmora::http {

Result<std::unique_ptr<Listener>> Listener::open(const std::string& addr, int port) {
  int bound = 0;
  auto fd = net::listen4(addr, port, "listen tcp " + addr + ":" + std::to_string(port), &bound);
  if (!fd) return fd.error();
  return std::unique_ptr<Listener>(new Listener(*fd, bound));
}

Listener::~Listener() { net::close(fd_); }

// Told to make room while these are still on their way out, a new
// connection waits for them instead of pushing out more.
constexpr size_t kMaxLeaving = 64;

size_t connectionCapWithin(uint64_t fileLimit, uint64_t others, size_t wanted) {
  // Past the cap the layer holds connections on their way out, refused
  // ones (Refuser::kMaxHeld) and a few of its own (listener, wake-ups).
  const uint64_t layer = kMaxLeaving * 2 + Refuser::kMaxHeld + 8;
  if (fileLimit <= others + layer) return 0;
  return static_cast<size_t>(std::min<uint64_t>(wanted, (fileLimit - others - layer) / kFilesPerConnection));
}

// Shared by serve(), stop() and the connection threads.
struct ServerState {
  explicit ServerState(ServerOptions o, Handler h)
      : opts(std::move(o)), handler(std::move(h)), budget(opts.maxBufferMemory) {}
  const ServerOptions opts;
  const Handler handler;
  BufferBudget budget;
  std::mutex mu;
  std::condition_variable cv;
  struct Slot {
    std::unique_ptr<Connection> conn;
    std::thread thread;     // runs conn
    std::string ip;
    bool reserved = false;  // from one of opts.reservedPeers
    bool leaving = false;   // told to make room, not yet gone
  };
  std::unordered_map<Connection*, Slot> conns;
  // Threads whose connection has ended, still to be joined; a thread cannot
  // join itself.
  std::vector<std::thread> ended;
  std::unordered_map<std::string, size_t> perAddress;  // open connections by peer address
  size_t active = 0;   // connection threads running
  size_t leaving = 0;  // of them, told to make room
  bool stopped = false;
  bool serving = false;
};

struct Server::Impl {
  std::unique_ptr<Listener> listener;  // gone once stopped
  int port = 0;
  std::shared_ptr<ServerState> st;
  std::unique_ptr<Refuser> refuser;  // answers 503 to those not taken; gone once stopped
  net::Socket stopFd = net::kNoSocket;
  std::mutex closeMu;  // orders the closing of listener and refuser

  // Takes an accepted socket, or leaves it to the caller to refuse with a
  // 503 or to close.
  enum class Admit { taken, refused, dropped };
  Admit admit(net::Socket fd, const net::Peer& peer);
  // Waits until no connection thread runs (nor serve(), when waitServe).
  void waitIdle(bool waitServe);
};

namespace {

std::string peerName(const net::Peer& p) { return p.ip + ":" + std::to_string(p.port); }

// The server whose connection runs on this thread, so that stop() called
// by a handler does not wait for itself.
thread_local const ServerState* tServing = nullptr;

// Under st.mu: one connection has ended. Its socket is closed under the lock
// so that stop() never shuts down a reused descriptor; its thread is left
// for serve() or stop() to join.
void releaseL(ServerState& st, Connection* conn) {
  auto slot = st.conns.find(conn);
  if (slot == st.conns.end()) return;
  auto it = st.perAddress.find(slot->second.ip);
  if (it != st.perAddress.end() && --it->second == 0) st.perAddress.erase(it);
  if (slot->second.leaving) --st.leaving;
  net::close(conn->fd());
  if (slot->second.thread.joinable()) st.ended.push_back(std::move(slot->second.thread));
  st.conns.erase(slot);
  --st.active;
  st.cv.notify_all();
}

// Joins the threads whose connections have ended.
void joinEnded(ServerState& st) {
  std::vector<std::thread> done;
  {
    std::lock_guard lk(st.mu);
    done.swap(st.ended);
  }
  for (auto& t : done) t.join();
}

size_t countL(const ServerState& st, const std::string& ip) {
  auto it = st.perAddress.find(ip);
  return it == st.perAddress.end() ? 0 : it->second;
}

// Under st.mu, at the cap: ends one connection that is doing nothing useful
// so that a new one from ip (holding `held` already) can take its place.
// The one chosen comes from the address holding the most connections, and
// only from one that still holds more than ip afterwards: a device with a
// few connections is not pushed out by one that holds many, and addresses
// holding equal shares are refused instead of pushing each other out in
// turn. The reserved peers' connections give way only to each other.
bool makeRoomL(ServerState& st, const std::string& ip, size_t held, bool reserved) {
  if (st.leaving >= kMaxLeaving) return false;
  const auto now = st.opts.clock->steadyNow();
  Connection* victim = nullptr;
  size_t victimHeld = 0;
  for (auto& [conn, slot] : st.conns) {
    if (slot.leaving || (slot.reserved && !reserved)) continue;
    const size_t n = countL(st, slot.ip);
    if (victim && n <= victimHeld) continue;
    if (!reserved && n < held + 2) continue;
    if (!conn->mayGiveWay(now)) continue;
    victim = conn;
    victimHeld = n;
  }
  if (!victim) return false;
  st.conns[victim].leaving = true;
  ++st.leaving;
  victim->shutdownNow();
  return true;
}

void runConnection(ServerState* st, Connection* conn) {
  tServing = st;
  net::prepareConnectionThread();
  conn->run();
  bool last;
  {
    std::lock_guard lk(st->mu);
    releaseL(*st, conn);
    last = st->active == 0;
  }
  // Every connection has ended: what they held can go back to the system.
  if (last) releaseMemorySoon();
}

}  // namespace

Server::Server(std::unique_ptr<Listener> l, Handler h, ServerOptions opts) : impl_(std::make_unique<Impl>()) {
  impl_->listener = std::move(l);
  impl_->port = impl_->listener ? impl_->listener->port() : 0;
  impl_->st = std::make_shared<ServerState>(std::move(opts), std::move(h));
  impl_->refuser = std::make_unique<Refuser>(layerAnswer(503, impl_->st->opts));
  impl_->stopFd = net::newWake();
}

Server::~Server() {
  stop();
  // stop() on a handler thread left the waiting to here.
  impl_->waitIdle(true);
  net::close(impl_->stopFd);
}

void Server::Impl::waitIdle(bool waitServe) {
  {
    std::unique_lock lk(st->mu);
    st->cv.wait(lk, [&] { return st->active == 0 && (!waitServe || !st->serving); });
  }
  joinEnded(*st);
}

Status Server::serve() {
  auto st = impl_->st;
  {
    std::lock_guard lk(st->mu);
    if (st->stopped) return Error{"http: server closed", "", 0};
    st->serving = true;
  }
  auto finish = [&](Error e) -> Status {
    std::lock_guard lk(st->mu);
    st->serving = false;
    st->cv.notify_all();
    return e;
  };
  net::Socket lfd = impl_->listener->fd();
  for (;;) {
    joinEnded(*st);
    net::PollItem p[2] = {{lfd, net::kReadable, 0}, {impl_->stopFd, net::kReadable, 0}};
    int code = 0;
    int r = net::poll(p, 2, -1, &code);
    if (r == net::kPollInterrupted) continue;
    if (r < 0) return finish(net::ioError("poll", code));
    if (p[1].got) return finish(Error{"http: server closed", "", 0});
    if (!(p[0].got & net::kReadable)) {
      if (p[0].got) return finish(Error{"accept: listener failed", "", EIO});
      continue;
    }
    net::Socket fd = net::kNoSocket;
    net::Peer peer;
    Error err;
    switch (net::accept(lfd, &fd, &peer, &err)) {
      case net::Accepted::ok: break;
      case net::Accepted::again: continue;
      case net::Accepted::backOff:
        // Out of descriptors: back off instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      case net::Accepted::failed: return finish(err);
    }
    switch (impl_->admit(fd, peer)) {
      case Impl::Admit::taken: break;
      case Impl::Admit::refused: impl_->refuser->refuse(fd); break;
      case Impl::Admit::dropped: net::close(fd); break;
    }
  }
}

Server::Impl::Admit Server::Impl::admit(net::Socket fd, const net::Peer& peer) {
  const ServerOptions& o = st->opts;
  try {
    std::string ip = peer.ip;
    const bool reserved = std::find(o.reservedPeers.begin(), o.reservedPeers.end(), ip) != o.reservedPeers.end();
    // The last `reserve` slots are only for the reserved peers.
    const size_t cap = reserved ? o.maxConnections : o.maxConnections - std::min(o.reserve, o.maxConnections);
    std::unique_lock lk(st->mu);
    const size_t held = countL(*st, ip);
    if (st->stopped) return Admit::dropped;
    // Told why, a browser comes back later instead of showing an error.
    if (!reserved && o.maxPerAddress && held >= o.maxPerAddress) return Admit::refused;
    if (st->active - st->leaving >= cap && !makeRoomL(*st, ip, held, reserved)) return Admit::refused;
    auto conn = std::make_unique<Connection>(fd, peerName(peer), o, st->handler, &st->budget);
    Connection* raw = conn.get();
    auto& slot = st->conns[raw];
    slot.conn = std::move(conn);
    slot.ip = ip;
    slot.reserved = reserved;
    ++st->active;
    ++st->perAddress[ip];
    try {
      // Started under the lock: the thread takes it only when its
      // connection ends, and finds its slot complete then.
      slot.thread = std::thread(runConnection, st.get(), raw);
    } catch (...) {
      // No thread could be made: drop this connection (its socket closes).
      releaseL(*st, raw);
    }
    return Admit::taken;
  } catch (...) {
    // Out of memory for the bookkeeping: this connection is not taken.
    return Admit::dropped;
  }
}

void Server::stop() {
  auto& st = *impl_->st;
  {
    std::lock_guard lk(st.mu);
    st.stopped = true;
    net::fire(impl_->stopFd);
    for (auto& [c, slot] : st.conns) c->shutdownNow();
    if (tServing == &st) return;
  }
  impl_->waitIdle(true);
  // serve() has returned: nothing uses the listener or the refuser now.
  std::lock_guard lk(impl_->closeMu);
  impl_->refuser.reset();
  impl_->listener.reset();
}

int Server::port() const { return impl_->port; }

size_t Server::activeConnections() const {
  std::lock_guard lk(impl_->st->mu);
  return impl_->st->active;
}

}  // namespace talmora::http
