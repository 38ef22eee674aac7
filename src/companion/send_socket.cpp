#include "talmora/companion/send_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "talmora/companion/errors.h"

namespace talmora::companion {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSocketName = "talmora-desk-companion.sock";
constexpr const char* kLockName = "talmora-desk-companion.lock";
constexpr size_t kMaxRequest = 4 << 20;   // 10,000 long paths fit
constexpr size_t kMaxAnswer = 16 << 20;
constexpr auto kRequestTime = std::chrono::seconds(10);
// Checking the paths of a large folder takes a while on a slow disk.
constexpr auto kAnswerTime = std::chrono::seconds(300);

// Closes the descriptor when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return Error{"the socket path " + path + " is too long"};
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// The uid of the process at the other end of a connected socket.
Result<unsigned> peerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return Error::fromErrno("SO_PEERCRED", errno);
  return static_cast<unsigned>(cred.uid);
}

int msLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until fd is ready for `events`; false at the deadline, on an error or
// when wake (if any) is readable.
bool ready(int fd, short events, Clock::time_point until, int wake) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(p, wake >= 0 ? 2 : 1, msLeft(until));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (wake >= 0 && p[1].revents) return false;
    if (p[0].revents & (events | POLLHUP | POLLERR)) return true;
  }
}

bool writeAllTo(int fd, std::string_view data, Clock::time_point until, int wake) {
  while (!data.empty()) {
    if (!ready(fd, POLLOUT, until, wake)) return false;
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until `whole` says the bytes are complete, the peer ends, the limit
// or the deadline; false unless whole said so.
template <typename Whole>
bool readUntil(int fd, std::string& out, size_t limit, Clock::time_point until, int wake, Whole whole) {
  char buf[16384];
  while (!whole(out)) {
    if (out.size() >= limit || !ready(fd, POLLIN, until, wake)) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return whole(out);
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

std::string oneLine(std::string s) {
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return s;
}

}  // namespace

Status checkPrivateDir(Env& env, const std::string& path, unsigned uid) {
  auto bad = [&](const std::string& why) {
    return makeError(error::unsafe_runtime_dir, "XDG_RUNTIME_DIR " + path + " " + why);
  };
  if (path.empty() || path.front() != '/') return bad("is not an absolute path");
  auto st = env.lstat(path);
  if (!st) return bad("cannot be read: " + st.error().text);
  if (st->type == FileType::symlink) return bad("is a symbolic link");
  if (st->type != FileType::directory) return bad("is not a folder");
  if (st->uid != uid) return bad("belongs to another user (uid " + std::to_string(st->uid) + ")");
  if ((st->mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st->mode & 07777);
    return bad("has mode " + std::string(mode) + ", not 0700, so others could reach what it holds");
  }
  return {};
}

Result<std::string> runtimeDir(Env& env) {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (!v || !*v) return makeError(error::no_runtime_dir, std::string(errorText(error::no_runtime_dir)));
  std::string dir = v;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.front() != '/')
    return makeError(error::no_runtime_dir, "XDG_RUNTIME_DIR " + dir + " is not an absolute path");
  if (Status st = checkPrivateDir(env, dir, static_cast<unsigned>(::geteuid())); !st) return st.error();
  return dir;
}

std::string sendSocketPath(const std::string& dir) { return dir + "/" + kSocketName; }

std::string encodeSendRequest(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    out += p;
    out += '\0';
  }
  out += '\0';
  return out;
}

std::optional<std::vector<std::string>> decodeSendRequest(std::string_view bytes) {
  std::vector<std::string> paths;
  size_t at = 0;
  for (;;) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == at) return end + 1 == bytes.size() && !paths.empty() ? std::optional(paths) : std::nullopt;
    paths.emplace_back(bytes.substr(at, end - at));
    at = end + 1;
  }
}

std::string encodeSendReplies(const std::vector<SendReply>& replies) {
  std::string out;
  for (const auto& r : replies) out += (r.ok ? "+ " : "- ") + oneLine(r.text) + "\n";
  return out;
}

std::optional<std::vector<SendReply>> decodeSendReplies(std::string_view bytes) {
  std::vector<SendReply> out;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    if (line.size() < 2 || (line[0] != '+' && line[0] != '-') || line[1] != ' ') return std::nullopt;
    out.push_back({line[0] == '+', std::string(line.substr(2))});
  }
  return out;
}

Result<std::unique_ptr<SendListener>> SendListener::open(Env& env, const std::string& dir, SendHandler handler,
                                                          unsigned uid) {
  // The lock says whether a companion is alive: the kernel lets it go when
  // its holder ends however it ends, so the socket file it left can go too.
  auto lock = env.open(dir + "/" + kLockName, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!lock) return Error{"cannot open " + dir + "/" + kLockName + ": " + lock.error().text};
  if (::flock((*lock)->fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return makeError(error::already_running, std::string(errorText(error::already_running)));
    return Error::fromErrno("cannot lock " + dir + "/" + kLockName, errno);
  }
  const std::string path = sendSocketPath(dir);
  if (auto there = env.lstat(path); there && there->type != FileType::other)
    return Error{path + " is there and is not a socket; remove it"};
  // Made under a second name and renamed into place once it is 0600 and
  // listening, so the socket never shows up half ready.
  const std::string fresh = path + ".new";
  auto addr = addressOf(fresh);
  if (!addr) return addr.error();
  (void)env.unlink(fresh);
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return Error::fromErrno("socket", errno);
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return Error::fromErrno("cannot bind " + fresh, errno);
  if (::chmod(fresh.c_str(), 0600) != 0 || ::listen(s.fd, 16) != 0) {
    const int err = errno;
    (void)env.unlink(fresh);
    return Error::fromErrno("cannot listen at " + fresh, err);
  }
  // Over a socket file left by a companion that ended, if there is one.
  if (Status st = env.rename(fresh, path); !st) {
    (void)env.unlink(fresh);
    return Error{"cannot put the socket at " + path + ": " + st.error().text};
  }
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.fd < 0) {
    const int err = errno;
    (void)env.unlink(path);
    return Error::fromErrno("eventfd", err);
  }
  return std::unique_ptr<SendListener>(
      new SendListener(env, path, std::move(*lock), s.release(), wake.release(), std::move(handler), uid));
}

SendListener::SendListener(Env& env, std::string path, std::unique_ptr<File> lock, int listenFd, int wakeFd,
                           SendHandler handler, unsigned uid)
    : env_(env),
      path_(std::move(path)),
      lock_(std::move(lock)),
      listenFd_(listenFd),
      wakeFd_(wakeFd),
      handler_(std::move(handler)),
      uid_(uid) {
  task_ = std::jthread([this](std::stop_token st) { loop(st); });
}

SendListener::~SendListener() {
  task_.request_stop();
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  task_.join();
  // Removed while the lock is held, so it is this companion's socket.
  (void)env_.unlink(path_);
  ::close(listenFd_);
  ::close(wakeFd_);
}

void SendListener::loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    Fd c(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (c.fd >= 0) serve(c.fd);
  }
}

void SendListener::serve(int fd) {
  // The folder is the user's own, but a process of another uid that got in
  // (one given a descriptor, or root's tools) is not told anything either.
  auto uid = peerUid(fd);
  if (!uid || *uid != uid_) return;
  std::string req;
  // The list ends with an empty path: two NULs in a row (no path is empty).
  const auto whole = [](const std::string& b) {
    return b.size() >= 2 && b[b.size() - 1] == '\0' && b[b.size() - 2] == '\0';
  };
  if (!readUntil(fd, req, kMaxRequest, Clock::now() + kRequestTime, wakeFd_, whole)) {
    (void)writeAllTo(fd, "- the request was not a whole list of paths\n", Clock::now() + kRequestTime, wakeFd_);
    return;
  }
  auto paths = decodeSendRequest(req);
  if (!paths) {
    (void)writeAllTo(fd, "- the request was not a list of paths\n", Clock::now() + kRequestTime, wakeFd_);
    return;
  }
  auto replies = handler_(*paths);
  replies.resize(paths->size(), SendReply{false, "not answered"});
  (void)writeAllTo(fd, encodeSendReplies(replies), Clock::now() + kRequestTime, wakeFd_);
}

Result<std::vector<SendReply>> sendToCompanion(Env& env, const std::string& dir,
                                               const std::vector<std::string>& paths, unsigned uid) {
  const std::string path = sendSocketPath(dir);
  auto addr = addressOf(path);
  if (!addr) return addr.error();
  auto none = [&] {
    return makeError(error::no_companion, "no companion is running for this user (nothing answers at " + path + ")");
  };
  auto there = env.lstat(path);
  if (!there) return there.error().code == ENOENT ? none() : there.error();
  if (there->uid != uid) return makeError(error::wrong_peer, path + " belongs to another user");
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return Error::fromErrno("socket", errno);
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    const int err = errno;
    // A socket file whose companion has ended refuses the connection.
    if (err == ENOENT || err == ECONNREFUSED) return none();
    return Error::fromErrno("cannot connect to " + path, err);
  }
  auto peer = peerUid(s.fd);
  if (!peer) return peer.error();
  if (*peer != uid) return makeError(error::wrong_peer, "the process at " + path + " is another user's");
  if (!writeAllTo(s.fd, encodeSendRequest(paths), Clock::now() + kRequestTime, -1))
    return makeError(error::bad_answer, "the companion did not take the request");
  std::string answer;
  auto atEnd = [](const std::string&) { return false; };
  (void)readUntil(s.fd, answer, kMaxAnswer, Clock::now() + kAnswerTime, -1, atEnd);
  auto replies = decodeSendReplies(answer);
  if (!replies || replies->size() != paths.size()) {
    if (replies && replies->size() == 1 && !(*replies)[0].ok) return Error{(*replies)[0].text};
    return makeError(error::bad_answer, "the companion's answer was cut off");
  }
  return *replies;
}

}  // namespace talmora::companion
