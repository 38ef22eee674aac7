#include "harness.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace talmora::itest {
namespace {

const std::string kRule = "──────────";

bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
CurlInit& curlInit() {
  static CurlInit once;
  return once;
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace((unsigned char)s.back())) s.pop_back();
  size_t b = 0;
  while (b < s.size() && std::isspace((unsigned char)s[b])) ++b;
  return s.substr(b);
}

}  // namespace

std::string programPath() { return TALMORA_PROGRAM; }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/talmora-itest-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    return;
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Tests make folders unwritable on purpose; give them back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

Sandbox::Sandbox() {
  std::error_code ec;
  std::filesystem::create_directories(home(), ec);
  std::filesystem::create_directories(xdgConfig(), ec);
  std::filesystem::create_directories(binDir(), ec);
  std::string stub = binDir() + "/xdg-open";
  std::ofstream(stub) << "#!/bin/sh\necho \"$@\" >> '" << browserLog() << "'\n";
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all, ec);
}

std::vector<std::string> Sandbox::browserCalls() const {
  std::vector<std::string> out;
  std::ifstream in(browserLog());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int freePortRange(int count) {
  // Harness users in parallel test processes claim aligned slots of 20 ports
  // with a lock file each, so two programs never share a search range (a
  // second program would take the first for a running instance). The claim
  // lasts until this test process ends.
  static std::mt19937 rng{std::random_device{}()};
  static std::mutex mu;
  std::lock_guard lock(mu);
  const int kSlot = 20, kFirst = 20000, kSlots = (32000 - kFirst) / kSlot;
  const int slotsPerClaim = (count + kSlot - 1) / kSlot;
  const char* tmp = std::getenv("TMPDIR");
  std::string lockDir = std::string(tmp && *tmp ? tmp : "/tmp") + "/talmora-itest-ports";
  ::mkdir(lockDir.c_str(), 0777);
  std::uniform_int_distribution<int> pick(0, kSlots - slotsPerClaim);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int slot = pick(rng);
    int base = kFirst + slot * kSlot;
    std::vector<int> held;
    bool claimed = true;
    for (int k = slot; k < slot + slotsPerClaim && claimed; ++k) {
      int fd = ::open((lockDir + "/" + std::to_string(k)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held.push_back(fd);
      } else {
        if (fd >= 0) ::close(fd);
        claimed = false;
      }
    }
    bool allFree = claimed;
    for (int p = base; p < base + count && allFree; ++p) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(p));
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      allFree = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
    }
    if (allFree) return base;  // the lock files stay open: the claim holds
    for (int fd : held) ::close(fd);
  }
  ADD_FAILURE() << "no free port range";
  return 0;
}

std::unique_ptr<Program> Program::start(const Sandbox& box, Options opts) {
  std::unique_ptr<Program> p(new Program());
  std::vector<std::string> argv = {opts.program.empty() ? programPath() : opts.program};
  if (opts.addNoBrowser) argv.push_back("-nobrowser");
  if (opts.addDir) {
    argv.push_back("-dir");
    argv.push_back(box.saveDir());
  }
  if (opts.addPort) {
    p->basePort_ = freePortRange();
    argv.push_back("-port");
    argv.push_back(std::to_string(p->basePort_));
  }
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["HOME"] = box.home();
  env["XDG_CONFIG_HOME"] = box.xdgConfig();
  env.erase("LC_ALL");
  env.erase("LC_MESSAGES");
  env["LANG"] = "C.UTF-8";
  env["PATH"] = box.binDir() + ":" + (env.count("PATH") ? env["PATH"] : "/usr/bin:/bin");
  for (const auto& [k, v] : opts.env) {
    if (v.empty()) env.erase(k);
    else env[k] = v;
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return nullptr;
  }
  // fork rather than posix_spawn: the child asks to be killed when the test
  // process dies, so a crashed test leaves no program running.
  const pid_t parent = ::getpid();
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(devNull, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  const int err = errno;
  if (devNull >= 0) ::close(devNull);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(err);
    return nullptr;
  }
  p->pid_ = pid;
  Program* self = p.get();
  p->outReader_ = std::thread([self, fd = outPipe[0]] { self->readLoop(fd, &self->out_, &self->outPartial_); });
  p->errReader_ = std::thread([self, fd = errPipe[0]] { self->readLoop(fd, &self->err_, &self->errPartial_); });

  if (opts.waitBanner && !p->waitBanner(opts.timeout)) {
    ADD_FAILURE() << "no banner from the program; output:\n" << p->output();
    return nullptr;
  }
  return p;
}

void Program::readLoop(int fd, std::vector<std::string>* into, std::string* partial) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mu_);
    if (n <= 0) {
      if (!partial->empty()) into->push_back(*partial);
      partial->clear();
      (into == &out_ ? outClosed_ : errClosed_) = true;
      cv_.notify_all();
      break;
    }
    partial->append(buf, size_t(n));
    size_t nl;
    while ((nl = partial->find('\n')) != std::string::npos) {
      into->push_back(partial->substr(0, nl));
      partial->erase(0, nl + 1);
    }
    cv_.notify_all();
  }
  ::close(fd);
}

bool Program::waitBanner(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  bool done = cv_.wait_for(lock, timeout, [&] {
    return outClosed_ || std::count_if(out_.begin(), out_.end(), [](const std::string& l) { return l.find(kRule) != std::string::npos; }) >= 3;
  });
  if (!done || outClosed_) return false;
  for (const auto& l : out_) {
    std::string t = trim(l);
    for (std::string label : {"PIN:", "PIN-код:"}) {
      if (t.rfind(label, 0) == 0) {
        std::string digits;
        for (char c : t.substr(label.size())) {
          if (std::isdigit((unsigned char)c)) digits += c;
        }
        pin_ = digits;
      }
    }
  }
  lock.unlock();
  port_ = findListenPort();
  return port_ != 0 && !pin_.empty();
}

int Program::findListenPort() const {
  std::vector<std::string> inodes;
  std::string fdDir = "/proc/" + std::to_string(pid_) + "/fd";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fdDir, ec)) {
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::ifstream tcp("/proc/" + std::to_string(pid_) + "/net/tcp");
  std::string line;
  std::getline(tcp, line);  // header
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
    in >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (st != "0A") continue;  // LISTEN
    if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
    return int(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
  }
  return 0;
}

std::vector<std::string> Program::lines() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::vector<std::string> Program::stderrLines() const {
  std::lock_guard lock(mu_);
  return err_;
}

std::string Program::output() const {
  std::lock_guard lock(mu_);
  std::string s;
  for (const auto& l : out_) s += l + "\n";
  s += outPartial_;
  return s;
}

bool Program::waitForLine(const std::string& needle, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    return std::any_of(out_.begin(), out_.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }) ||
           outPartial_.find(needle) != std::string::npos;
  });
}

std::optional<int> Program::waitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  if (!reaped_ || exitStatus_ < 0) return std::nullopt;
  // The process is gone, but its last output may still be in the pipe:
  // callers read output() and stderrLines() next, so let both readers
  // drain their pipes first.
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, 5s, [&] { return outClosed_ && errClosed_; });
  return exitStatus_;
}

Program::~Program() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGTERM);
    if (!waitExit(5s) && !reaped_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
    }
  }
  // The pipes close with the process; the readers then end by themselves.
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

std::string Reply::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return "";
}

std::vector<std::string> Reply::headerAll(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) out.push_back(v);
  }
  return out;
}

bool Reply::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& kv) { return iequals(kv.first, name); });
}

nlohmann::json Reply::json() const { return nlohmann::json::parse(body, nullptr, false); }

Client::Client(int port, Kind kind, std::string sourceAddr) : port_(port), kind_(kind), source_(std::move(sourceAddr)) {
  curlInit();
}

namespace {
size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Reply*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    r->headers.clear();  // a 100 Continue or an earlier answer
  } else if (size_t colon = line.find(':'); colon != std::string::npos) {
    r->headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  return size * n;
}
}  // namespace

Reply Client::request(const Call& c) {
  Reply r;
  CURL* h = curl_easy_init();
  std::string host = kind_ == Kind::host ? "127.0.0.1" : "127.0.0.2";
  std::string url = "http://" + host + ":" + std::to_string(port_) + c.path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(c.timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
  std::string iface;
  if (!source_.empty()) {
    iface = "host!" + source_;
    curl_easy_setopt(h, CURLOPT_INTERFACE, iface.c_str());
  }
  if (c.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (c.method != "GET" || c.body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, c.method.c_str());
  }
  if (c.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, c.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(c.body->size()));
  }
  curl_slist* hdrs = nullptr;
  hdrs = curl_slist_append(hdrs, "Expect:");
  if (c.hostHeader) {
    hdrs = curl_slist_append(hdrs, ("Host: " + *c.hostHeader).c_str());
  } else if (kind_ == Kind::host) {
    hdrs = curl_slist_append(hdrs, ("Host: localhost:" + std::to_string(port_)).c_str());
  }
  if (c.marker) hdrs = curl_slist_append(hdrs, "X-Requested-With: xtransfer");
  if (c.withCookies && !cookies_.empty()) {
    std::string jar;
    for (const auto& [k, v] : cookies_) jar += (jar.empty() ? "" : "; ") + k + "=" + v;
    hdrs = curl_slist_append(hdrs, ("Cookie: " + jar).c_str());
  }
  for (const auto& line : c.headers) hdrs = curl_slist_append(hdrs, line.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  } else {
    r.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(h);
  for (const auto& sc : r.headerAll("Set-Cookie")) {
    std::string pair = sc.substr(0, sc.find(';'));
    size_t eq = pair.find('=');
    if (eq != std::string::npos) cookies_[trim(pair.substr(0, eq))] = trim(pair.substr(eq + 1));
  }
  return r;
}

Reply Client::get(const std::string& path, std::vector<std::string> headers) {
  Call c;
  c.path = path;
  c.headers = std::move(headers);
  return request(c);
}

Reply Client::post(const std::string& path, const std::string& body, std::vector<std::string> headers) {
  Call c;
  c.method = "POST";
  c.path = path;
  c.body = body;
  c.marker = true;
  c.headers = std::move(headers);
  c.headers.insert(c.headers.begin(), "Content-Type: application/json");
  return request(c);
}

Reply Client::login(const std::string& pin) { return post("/api/login", nlohmann::json{{"pin", pin}}.dump()); }

std::string rawExchange(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return got;
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  ::close(fd);
  return got;
}

}  // namespace talmora::itest
