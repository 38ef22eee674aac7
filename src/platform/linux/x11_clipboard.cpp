#include "x11_clipboard.h"

// Before Xlib, whose macros (Status) would change it.
#include "connection_thread.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "talmora/desk/dib_png.h"
#include "task_threads.h"
#include "x11_common.h"

// Xlib defines Status as a macro; ours is the Result type.
#undef Status

namespace talmora::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReplyWait = std::chrono::seconds(3);    // per step of a read
constexpr auto kIncrIdle = std::chrono::seconds(10);    // a requestor that stops asking
constexpr size_t kChunk = 262'144;

enum AtomIx {
  aClipboard, aTargets, aTimestamp, aMultiple, aIncr, aUtf8, aTextPlainUtf8, aText, aPng, aBmp, aAtomPair,
  aReadProp, aTimeProp, kAtomCount
};
const char* const kAtomNames[kAtomCount] = {
    "CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "UTF8_STRING", "text/plain;charset=utf-8", "TEXT",
    "image/png", "image/bmp", "ATOM_PAIR", "TALMORA_CLIP", "TALMORA_TIME"};

std::string utf8ToLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = uint8_t(s[i]);
    if (c < 0x80) {
      out += char(c);
      i++;
      continue;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n == 2 && i + 1 < s.size()) {
      unsigned cp = ((c & 0x1Fu) << 6) | (uint8_t(s[i + 1]) & 0x3Fu);
      out += cp < 0x100 ? char(cp) : '?';
    } else {
      out += '?';
    }
    i += std::min(n, s.size() - i);
  }
  return out;
}

std::string latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = uint8_t(ch);
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A BMP file around a bitmap with a 40-byte header.
std::string bmpFile(const std::string& dib) {
  std::string f(14, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) f[at + i] = char(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put32(2, uint32_t(14 + dib.size()));
  put32(10, 14 + 40);
  return f + dib;
}

using Bytes = std::shared_ptr<const std::string>;

struct Rep {
  Atom type;
  Bytes bytes;
};

// What we serve while we own the selection.
struct Offer {
  desk::ClipData data;
  std::map<Atom, Rep> reps;  // by target
};

struct Incr {
  Window win;
  Atom prop;
  Atom type;
  Bytes bytes;
  size_t off = 0;
  Clock::time_point last;
};

}  // namespace

struct X11Clipboard::Impl {
  std::string display;
  Atom atoms[kAtomCount] = {};

  // Owner side: the thread's own connection.
  Display* od = nullptr;
  std::atomic<bool> odDead{false};  // the server went away
  Window ow = 0;
  int fixesEvent = 0;
  size_t chunk = kChunk;
  ConnectionThread loop;
  std::vector<Incr> incrs;  // thread only

  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  std::shared_ptr<const Offer> offer;    // served now; null when not ours
  std::shared_ptr<const Offer> pending;  // waiting to be owned
  uint64_t wantSeq = 0, doneSeq = 0;
  Status ownResult;
  Time ownTime = CurrentTime;
  std::function<void()> watcher;
  TaskThreads reports;  // watch callbacks, each on its own thread (own lock)

  // Reader side.
  std::mutex rmu;  // guards rd and rw; taken before mu, never while mu is held
  Display* rd = nullptr;
  std::atomic<bool> rdDead{false};
  Window rw = 0;

  void unwatch() {
    {
      std::lock_guard lk(mu);
      watcher = nullptr;
    }
    reports.wait();
  }

  ~Impl() {
    unwatch();
    loop.stop();
    // Xlib cannot close a broken connection without hanging; it is left be.
    if (od && !odDead) XCloseDisplay(od);
    if (rd && !rdDead) XCloseDisplay(rd);
  }

  Atom A(AtomIx i) const { return atoms[i]; }

  // ------------------------------------------------------------ owner thread

  void takeOwnership(std::shared_ptr<const Offer> o) {
    // A real timestamp, as selection owners must use: the time of a
    // zero-length append to our own window.
    XChangeProperty(od, ow, A(aTimeProp), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    XWindowEvent(od, ow, PropertyChangeMask, &ev);
    Time t = ev.xproperty.time;
    XSetSelectionOwner(od, A(aClipboard), ow, t);
    bool ok = XGetSelectionOwner(od, A(aClipboard)) == ow;
    std::lock_guard lk(mu);
    if (ok) {
      offer = std::move(o);
      ownTime = t;
      ownResult = {};
    } else {
      ownResult = Error{"clipboard busy"};
    }
  }

  bool serveTarget(const std::shared_ptr<const Offer>& o, Window req, Atom target, Atom prop) {
    if (target == A(aTargets)) {
      std::vector<Atom> list = {A(aTargets), A(aTimestamp), A(aMultiple)};
      for (auto& [t, r] : o->reps) list.push_back(t);
      XChangeProperty(od, req, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list.data()),
                      int(list.size()));
      return true;
    }
    if (target == A(aTimestamp)) {
      long t;
      {
        std::lock_guard lk(mu);
        t = long(ownTime);
      }
      XChangeProperty(od, req, prop, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&t), 1);
      return true;
    }
    auto it = o->reps.find(target);
    if (it == o->reps.end()) return false;
    const Rep& r = it->second;
    if (r.bytes->size() > chunk) {
      XSelectInput(od, req, PropertyChangeMask);
      long size = long(r.bytes->size());
      XChangeProperty(od, req, prop, A(aIncr), 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
      incrs.push_back({req, prop, r.type, r.bytes, 0, Clock::now()});
      return true;
    }
    XChangeProperty(od, req, prop, r.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(r.bytes->data()), int(r.bytes->size()));
    return true;
  }

  void onRequest(const XSelectionRequestEvent& rq) {
    std::shared_ptr<const Offer> o;
    {
      std::lock_guard lk(mu);
      o = offer;
    }
    Atom prop = rq.property != None ? rq.property : rq.target;  // obsolete requestors
    bool ok = false;
    if (o && rq.selection == A(aClipboard)) {
      if (rq.target == A(aMultiple) && rq.property != None) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(od, rq.requestor, rq.property, 0, 1024, False, A(aAtomPair), &type, &format, &n,
                               &after, &data) == Success &&
            format == 32 && data) {
          auto* pairs = reinterpret_cast<Atom*>(data);
          for (unsigned long i = 0; i + 1 < n; i += 2) {
            if (pairs[i] == A(aMultiple) || !serveTarget(o, rq.requestor, pairs[i], pairs[i + 1])) pairs[i + 1] = None;
          }
          XChangeProperty(od, rq.requestor, rq.property, A(aAtomPair), 32, PropModeReplace, data, int(n));
          ok = true;
        }
        if (data) XFree(data);
      } else {
        ok = serveTarget(o, rq.requestor, rq.target, prop);
      }
    }
    XEvent ne{};
    ne.xselection.type = SelectionNotify;
    ne.xselection.display = od;
    ne.xselection.requestor = rq.requestor;
    ne.xselection.selection = rq.selection;
    ne.xselection.target = rq.target;
    ne.xselection.property = ok ? prop : None;
    ne.xselection.time = rq.time;
    XSendEvent(od, rq.requestor, False, NoEventMask, &ne);
    XFlush(od);
  }

  void onPropertyDeleted(const XPropertyEvent& pe) {
    for (auto it = incrs.begin(); it != incrs.end(); ++it) {
      if (it->win != pe.window || it->prop != pe.atom) continue;
      size_t n = std::min(chunk, it->bytes->size() - it->off);
      XChangeProperty(od, it->win, it->prop, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->bytes->data() + it->off), int(n));
      it->off += n;
      it->last = Clock::now();
      // The zero-length piece just written ends the transfer.
      if (n == 0) endIncr(it);
      XFlush(od);
      return;
    }
  }

  void endIncr(std::vector<Incr>::iterator it) {
    Window w = it->win;
    incrs.erase(it);
    bool more = std::any_of(incrs.begin(), incrs.end(), [&](const Incr& x) { return x.win == w; });
    if (!more) XSelectInput(od, w, NoEventMask);
  }

  void expireIncrs() {
    auto now = Clock::now();
    for (auto it = incrs.begin(); it != incrs.end();) {
      if (now - it->last > kIncrIdle) {
        endIncr(it);
        it = incrs.begin();
      } else {
        ++it;
      }
    }
  }

  void handle(XEvent& ev) {
    if (ev.type == fixesEvent + XFixesSelectionNotify) {
      std::lock_guard lk(mu);
      if (watcher) reports.run(watcher);
      return;
    }
    switch (ev.type) {
      case SelectionRequest: onRequest(ev.xselectionrequest); break;
      case SelectionClear:
        if (ev.xselectionclear.selection == A(aClipboard)) {
          std::lock_guard lk(mu);
          offer.reset();
        }
        break;
      case PropertyNotify:
        if (ev.xproperty.state == PropertyDelete && ev.xproperty.window != ow) onPropertyDeleted(ev.xproperty);
        break;
      default: break;
    }
  }

  void run() {
    while (!loop.stopping() && !odDead) {
      while (!loop.stopping() && !odDead && XPending(od)) {
        XEvent ev;
        XNextEvent(od, &ev);
        handle(ev);
      }
      std::shared_ptr<const Offer> want;
      uint64_t seq = 0;
      {
        std::lock_guard lk(mu);
        if (wantSeq != doneSeq) want = pending, seq = wantSeq;
      }
      if (odDead) break;
      if (want) {
        takeOwnership(want);
        std::lock_guard lk(mu);
        doneSeq = seq;
        cv.notify_all();
        continue;
      }
      expireIncrs();
      loop.wait(ConnectionNumber(od), std::chrono::seconds(1));
    }
  }

  // ------------------------------------------------------------ reader

  // Waits on the reader connection for an event that pick accepts.
  template <typename Pick>
  bool waitFor(XEvent* out, Pick pick) {
    auto deadline = Clock::now() + kReplyWait;
    for (;;) {
      if (rdDead) return false;
      while (XPending(rd)) {
        XNextEvent(rd, out);
        if (pick(*out)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(rd), POLLIN, 0};
      poll(&p, 1, int(left));
    }
  }

  struct Prop {
    Atom type = None;
    int format = 0;
    std::string bytes;   // format 8
    std::vector<Atom> atoms;  // format 32
  };

  bool readProp(Prop& p, bool append) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(rd, rw, A(aReadProp), 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &n, &after,
                           &data) != Success) {
      return false;
    }
    p.type = type;
    p.format = format;
    if (!append) p.bytes.clear(), p.atoms.clear();
    if (data) {
      if (format == 8) {
        size_t room = kReadCap > p.bytes.size() ? kReadCap - p.bytes.size() : 0;
        p.bytes.append(reinterpret_cast<char*>(data), std::min<size_t>(n, room));
      } else if (format == 32) {
        // Xlib hands 32-bit items over as longs.
        auto* l = reinterpret_cast<long*>(data);
        for (unsigned long i = 0; i < n; i++) p.atoms.push_back(Atom(l[i]));
        if (type == A(aIncr) && n > 0) p.bytes.reserve(std::min<size_t>(size_t(l[0]), kReadCap));
      }
      XFree(data);
    }
    return true;
  }

  // Converts the selection to target into p; false when refused or timed out.
  bool convert(Atom target, Prop& p) {
    XDeleteProperty(rd, rw, A(aReadProp));
    XConvertSelection(rd, A(aClipboard), target, A(aReadProp), rw, CurrentTime);
    XFlush(rd);
    XEvent ev;
    if (!waitFor(&ev, [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == rw && e.xselection.target == target;
        })) {
      return false;
    }
    if (ev.xselection.property == None) return false;
    if (!readProp(p, false)) return false;
    if (p.type != A(aIncr)) return true;
    // Incremental: each piece is announced by a new value, taken by deleting it.
    p.bytes.clear();
    for (;;) {
      if (!waitFor(&ev, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == rw && e.xproperty.atom == A(aReadProp) &&
                   e.xproperty.state == PropertyNewValue;
          })) {
        return false;
      }
      size_t before = p.bytes.size();
      Prop piece;
      if (!readProp(piece, false)) return false;
      if (piece.bytes.empty() && piece.atoms.empty()) break;
      p.bytes.append(piece.bytes, 0, std::min(piece.bytes.size(), kReadCap - before));
      p.type = piece.type;
      if (p.bytes.size() >= kReadCap) break;  // the rest is not needed to know it is too big
    }
    return true;
  }

  std::optional<desk::ClipData> read() {
    // rmu first, and mu only for a moment under it: the owner thread needs
    // mu to answer a conversion that a read already under way (holding rmu)
    // may be waiting for.
    std::lock_guard rl(rmu);
    std::shared_ptr<const Offer> mine;
    {
      std::lock_guard lk(mu);
      mine = offer;
    }
    if (mine && !rdDead && XGetSelectionOwner(rd, A(aClipboard)) == ow) return mine->data;
    if (rdDead || XGetSelectionOwner(rd, A(aClipboard)) == None) return std::nullopt;
    std::vector<Atom> offered;
    Prop t;
    if (convert(A(aTargets), t)) offered = t.atoms;
    auto has = [&](Atom a) { return offered.empty() || std::find(offered.begin(), offered.end(), a) != offered.end(); };
    bool knowTargets = !offered.empty();
    if (knowTargets && has(A(aPng))) {
      Prop p;
      if (convert(A(aPng), p) && !p.bytes.empty()) return desk::ClipData{desk::kClipImage, std::move(p.bytes)};
    }
    if (knowTargets && has(A(aBmp))) {
      Prop p;
      if (convert(A(aBmp), p) && p.bytes.size() > 14 && p.bytes.compare(0, 2, "BM") == 0) {
        if (auto png = desk::dibToPNG(std::string_view(p.bytes).substr(14))) {
          return desk::ClipData{desk::kClipImage, std::move(*png)};
        }
      }
    }
    for (Atom a : {A(aUtf8), A(aTextPlainUtf8), Atom(XA_STRING)}) {
      if (!has(a)) continue;
      Prop p;
      if (!convert(a, p)) continue;
      std::string s = std::move(p.bytes);
      if (auto z = s.find('\0'); z != std::string::npos) s.resize(z);
      if (a == XA_STRING) s = latin1ToUtf8(s);
      if (!s.empty()) return desk::ClipData{desk::kClipText, std::move(s)};
    }
    return std::nullopt;
  }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Clipboard::~X11Clipboard() = default;

Result<std::shared_ptr<X11Clipboard>> X11Clipboard::open(const std::string& display) {
  auto impl = std::make_unique<Impl>();
  std::string why;
  impl->od = x11::openDisplay(display, &why, &impl->odDead);
  if (!impl->od) return Error{why};
  Display* d = impl->od;
  int fixesError;
  if (!XFixesQueryExtension(d, &impl->fixesEvent, &fixesError)) return Error{"the X server lacks XFIXES"};
  int major = 5, minor = 0;
  XFixesQueryVersion(d, &major, &minor);
  XInternAtoms(d, const_cast<char**>(kAtomNames), kAtomCount, False, impl->atoms);
  long maxReq = XExtendedMaxRequestSize(d);
  if (maxReq == 0) maxReq = XMaxRequestSize(d);
  impl->chunk = std::min<size_t>(kChunk, size_t(maxReq) * 4 - 1024);
  Window root = DefaultRootWindow(d);
  impl->ow = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, impl->ow, PropertyChangeMask);
  XFixesSelectSelectionInput(d, impl->ow, impl->A(aClipboard),
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(d, False);

  impl->rd = x11::openDisplay(display, &why, &impl->rdDead);
  if (!impl->rd) return Error{why};
  impl->rw = XCreateSimpleWindow(impl->rd, DefaultRootWindow(impl->rd), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(impl->rd, impl->rw, PropertyChangeMask);
  XSync(impl->rd, False);

  Impl* p = impl.get();
  if (auto st = impl->loop.start([p] { p->run(); }); !st) return st.error();
  return std::shared_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

std::optional<desk::ClipData> X11Clipboard::Read() { return impl_->read(); }

void X11Clipboard::Watch(std::function<void()> cb) {
  if (!cb) return impl_->unwatch();
  std::lock_guard lk(impl_->mu);
  impl_->watcher = std::move(cb);
}

Status X11Clipboard::Write(const desk::ClipData& d) {
  auto o = std::make_shared<Offer>();
  o->data = d;
  auto bytes = std::make_shared<const std::string>(d.Bytes);
  auto& A = impl_->atoms;
  if (d.Format == desk::kClipText) {
    if (d.Bytes.find('\0') != std::string::npos) return Error{"clipboard text holds a NUL byte"};
    o->reps[A[aUtf8]] = {A[aUtf8], bytes};
    o->reps[A[aTextPlainUtf8]] = {A[aTextPlainUtf8], bytes};
    o->reps[A[aText]] = {A[aUtf8], bytes};
    o->reps[XA_STRING] = {XA_STRING, std::make_shared<const std::string>(utf8ToLatin1(d.Bytes))};
  } else if (d.Format == desk::kClipImage) {
    o->reps[A[aPng]] = {A[aPng], bytes};
    if (auto dib = desk::pngToDIB(d.Bytes)) {
      o->reps[A[aBmp]] = {A[aBmp], std::make_shared<const std::string>(bmpFile(*dib))};
    }
  } else {
    return {};  // nothing to place
  }
  if (impl_->odDead) return Error{"the X display went away"};
  std::unique_lock lk(impl_->mu);
  impl_->pending = std::move(o);
  uint64_t seq = ++impl_->wantSeq;
  impl_->loop.wake();
  if (!impl_->cv.wait_for(lk, kReplyWait, [&] { return impl_->doneSeq >= seq; })) return Error{"clipboard busy"};
  return impl_->ownResult;
}

}  // namespace talmora::platform
