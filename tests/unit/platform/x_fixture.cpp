#include "x_fixture.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace talmora::platform::testing {
namespace {

std::vector<char*> cargv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// The environment with DISPLAY replaced.
struct Env {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  explicit Env(const std::string& display) {
    for (char** e = environ; *e; e++) {
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) store.emplace_back(*e);
    }
    store.push_back("DISPLAY=" + display);
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
};

bool onPath(const std::string& prog) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find(':', at);
    if (end == std::string::npos) end = p.size();
    std::string f = p.substr(at, end - at) + "/" + prog;
    if (access(f.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// SIGTERM first so the server can clean up its socket; a server that has
// not gone after two seconds (seen under heavy load) is killed.
void killWait(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &st, WNOHANG) == pid) return;
    usleep(10'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
}

}  // namespace

std::unique_ptr<Xvfb> Xvfb::start(std::string* why) {
  if (!onPath("Xvfb")) {
    *why = "Xvfb not found: install the Debian package xvfb (apt-get install xvfb)";
    return nullptr;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = "pipe failed";
    return nullptr;
  }
  std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
  auto v = cargv(argv);
  auto x = std::make_unique<Xvfb>();
  pid_t pid = fork();
  if (pid == 0) {
    // The server goes with the test, even when the test crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[1], 3);  // where it writes its display number
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp("Xvfb", v.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    *why = "cannot start Xvfb";
    return nullptr;
  }
  x->pid_ = pid;
  std::string num;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (num.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    num.append(buf, size_t(n));
  }
  close(fds[0]);
  if (num.find('\n') == std::string::npos) {
    *why = "Xvfb did not report a display";
    return nullptr;  // the destructor kills it
  }
  num.resize(num.find('\n'));
  x->display_ = ":" + num;
  return x;
}

Xvfb::~Xvfb() { killWait(pid_); }

ToolResult runTool(const std::string& display, const std::vector<std::string>& argv, const std::string& in) {
  ToolResult r;
  int inp[2], outp[2];
  if (pipe2(inp, O_CLOEXEC) != 0) return r;
  if (pipe2(outp, O_CLOEXEC) != 0) {
    close(inp[0]), close(inp[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  Env env(display);
  auto v = cargv(argv);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, v.data(), env.ptrs.data());
  posix_spawn_file_actions_destroy(&fa);
  close(inp[0]);
  close(outp[1]);
  if (rc != 0) {
    close(inp[1]), close(outp[0]);
    return r;
  }
  // Feed and drain at once: a large input and output must not deadlock.
  std::thread feeder([fd = inp[1], &in] {
    size_t at = 0;
    while (at < in.size()) {
      ssize_t n = write(fd, in.data() + at, in.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    close(fd);
  });
  char buf[65536];
  ssize_t n;
  while ((n = read(outp[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
  close(outp[0]);
  feeder.join();
  int st = 0;
  waitpid(pid, &st, 0);
  r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

Background::Background(const std::string& display, const std::vector<std::string>& argv, const std::string& in) {
  int inp[2];
  if (pipe2(inp, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Env env(display);
  auto v = cargv(argv);
  if (posix_spawnp(&pid_, argv[0].c_str(), &fa, nullptr, v.data(), env.ptrs.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(inp[0]);
  size_t at = 0;
  while (pid_ > 0 && at < in.size()) {
    ssize_t n = write(inp[1], in.data() + at, in.size() - at);
    if (n <= 0) break;
    at += size_t(n);
  }
  close(inp[1]);
}

Background::~Background() { killWait(pid_); }

std::vector<std::string> keysymNames(const std::string& display, const std::vector<unsigned>& keycodes) {
  std::vector<std::string> out;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return out;
  for (unsigned kc : keycodes) {
    const char* name = XKeysymToString(XkbKeycodeToKeysym(d, KeyCode(kc), 0, 0));
    out.push_back(name ? name : "?");
  }
  XCloseDisplay(d);
  return out;
}

bool pointerAt(const std::string& display, int* x, int* y) {
  auto r = runTool(display, {"xdotool", "getmouselocation"});
  return r.exit == 0 && std::sscanf(r.out.c_str(), "x:%d y:%d", x, y) == 2;
}

Recorder::Recorder(const std::string& display) {
  XInitThreads();
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  Window root = DefaultRootWindow(d);
  Window w = XCreateSimpleWindow(d, root, 0, 0, Xvfb::kWidth, Xvfb::kHeight, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
  XMapRaised(d, w);
  XEvent ev;
  do {
    XNextEvent(d, &ev);
  } while (ev.type != MapNotify);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  startThread(d, w);
}

void XClientThread::startThread(void* dpy, unsigned long win) {
  dpy_ = dpy;
  win_ = win;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  th_ = std::thread([this] { run(); });
}

void XClientThread::stopThread() {
  if (th_.joinable()) {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    char c = 1;
    (void)!write(wake_[1], &c, 1);
    th_.join();
  }
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
  if (dpy_) XCloseDisplay(static_cast<Display*>(dpy_));
}

Recorder::~Recorder() { stopThread(); }

void Recorder::run() {
  auto* d = static_cast<Display*>(dpy_);
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (stop_) return;
    }
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      XEv r{};
      switch (ev.type) {
        case KeyPress: r = {XEv::Key, ev.xkey.keycode, true}; break;
        case KeyRelease: r = {XEv::Key, ev.xkey.keycode, false}; break;
        case ButtonPress: r = {XEv::Button, ev.xbutton.button, true}; break;
        case ButtonRelease: r = {XEv::Button, ev.xbutton.button, false}; break;
        default: continue;
      }
      std::lock_guard lk(mu_);
      evs_.push_back(r);
      cv_.notify_all();
    }
    pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    poll(p, 2, 100);
  }
}

bool Recorder::waitCount(size_t n, std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return evs_.size() >= n; });
}

bool Recorder::waitFor(const XEv& e, std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return std::find(evs_.begin(), evs_.end(), e) != evs_.end(); });
}

std::vector<XEv> Recorder::events() {
  std::lock_guard lk(mu_);
  return evs_;
}

bool Recorder::keyboardGrabbedElsewhere() {
  auto* d = static_cast<Display*>(dpy_);
  XLockDisplay(d);
  int r = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (r == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
  XSync(d, False);
  XUnlockDisplay(d);
  return r == AlreadyGrabbed;
}

void Recorder::warp(int x, int y) {
  auto* d = static_cast<Display*>(dpy_);
  XLockDisplay(d);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
  XUnlockDisplay(d);
}

MultiOwner::MultiOwner(const std::string& display, std::vector<std::pair<std::string, std::string>> targets)
    : targets_(std::move(targets)) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
  XSync(d, False);
  startThread(d, w);
}

MultiOwner::~MultiOwner() { stopThread(); }

std::vector<std::string> MultiOwner::asked() {
  std::lock_guard lk(mu_);
  return asked_;
}

void MultiOwner::run() {
  auto* d = static_cast<Display*>(dpy_);
  Atom targetsAtom = XInternAtom(d, "TARGETS", False);
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (stop_) return;
    }
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != SelectionRequest) continue;
      const XSelectionRequestEvent& rq = ev.xselectionrequest;
      char* name = XGetAtomName(d, rq.target);
      {
        std::lock_guard lk(mu_);
        asked_.push_back(name ? name : "");
      }
      Atom prop = None;
      if (rq.target == targetsAtom) {
        std::vector<Atom> list = {targetsAtom};
        for (auto& t : targets_) list.push_back(XInternAtom(d, t.first.c_str(), False));
        XChangeProperty(d, rq.requestor, rq.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
        prop = rq.property;
      } else {
        for (auto& t : targets_) {
          if (name && t.first == name) {
            XChangeProperty(d, rq.requestor, rq.property, rq.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(t.second.data()), int(t.second.size()));
            prop = rq.property;
          }
        }
      }
      if (name) XFree(name);
      XEvent ne{};
      ne.xselection.type = SelectionNotify;
      ne.xselection.requestor = rq.requestor;
      ne.xselection.selection = rq.selection;
      ne.xselection.target = rq.target;
      ne.xselection.property = prop;
      ne.xselection.time = rq.time;
      XSendEvent(d, rq.requestor, False, NoEventMask, &ne);
      XFlush(d);
    }
    pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    poll(p, 2, 100);
  }
}

}  // namespace talmora::platform::testing
