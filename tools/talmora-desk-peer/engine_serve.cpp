// "serve --engine": the responder runs the real input engine, clipboard sync
// and file messages over stand-ins for the platform, prints what they do and
// takes local events from standard input.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <thread>

#include "engine_serve.h"
#include "talmora/desk/clip_sync.h"
#include "talmora/desk/engine.h"
#include "talmora/desk/file_xfer.h"
#include "talmora/desk/recording_backend.h"
#include "talmora/util/crypto.h"
#ifdef TALMORA_PEER_PLATFORM
#include "talmora/platform/desk_platform.h"
#endif

namespace talmora::desk::peer {
namespace {

class PrintingAgent final : public FileAgent {
 public:
  explicit PrintingAgent(Printer& out) : out_(out) {}
  void OnCancel(const FileCancelMsg& m) override { out_.line("file OnCancel " + encodeFileCancel(m)); }
  void OnDone(const FileDoneMsg& m) override { out_.line("file OnDone " + encodeFileDone(m)); }
  void OnOffer(const FileOffer& m) override { out_.line("file OnOffer " + encodeFileOffer(m)); }
  void OnProgress(const FileProgressMsg& m) override { out_.line("file OnProgress " + encodeFileProgress(m)); }

 private:
  Printer& out_;
};

bool ints(const std::vector<std::string_view>& w, size_t from, size_t n, std::vector<int32_t>& out) {
  if (w.size() != from + n) return false;
  for (size_t i = from; i < from + n; ++i) {
    int32_t v = 0;
    auto [p, ec] = std::from_chars(w[i].data(), w[i].data() + w[i].size(), v);
    if (ec != std::errc() || p != w[i].data() + w[i].size()) return false;
    out.push_back(v);
  }
  return true;
}

}  // namespace

Result<EngineServeOptions> engineOptionsFromFlags(const Flags& f) {
  EngineServeOptions o;
  o.layout = ParseLayout(f.get("layout", "left"));
  auto co = f.getInt("coalesce-ms", 8, 0, 10'000);
  if (!co) return co.error();
  o.coalesceMs = static_cast<int>(*co);
  auto cmd = f.getInt("cmd-is-ctrl", 1, 0, 1);
  if (!cmd) return cmd.error();
  o.cmdIsCtrl = *cmd != 0;
  o.homeKey = f.get("home-key", "Ctrl+Alt+Home");
  o.lockKey = f.get("lock-key", "Ctrl+Alt+L");
  o.backend = f.get("backend", "recording");
  if (o.backend != "recording" && o.backend != "x11") return Error{"--backend must be recording or x11"};
  return o;
}

Result<EngineCommand> parseEngineCommand(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  auto w = words(line);
  EngineCommand c;
  if (w.empty() || w[0][0] == '#') return c;
  std::vector<int32_t> v;
  auto fail = [&] { return Error{"bad command: " + std::string(line)}; };
  if (w[0] == "local" && w.size() >= 2) {
    const std::string_view what = w[1];
    if (what == "move" && ints(w, 2, 4, v)) {
      c.kind = EngineCommand::kMove;
    } else if (what == "button" && ints(w, 2, 2, v)) {
      c.kind = EngineCommand::kButton;
    } else if (what == "wheel" && ints(w, 2, 2, v)) {
      c.kind = EngineCommand::kWheel;
    } else if (what == "key" && ints(w, 2, 2, v)) {
      c.kind = EngineCommand::kKey;
    } else if (what == "clip" && w.size() >= 3 && w[2] == "text") {
      c.kind = EngineCommand::kClipText;
      const size_t at = static_cast<size_t>(w[2].data() + w[2].size() - line.data());
      std::string_view rest = line.substr(at);
      if (!rest.empty()) rest.remove_prefix(1);
      c.text = rest;
      return c;
    } else {
      return fail();
    }
  } else if (w[0] == "bounds" && ints(w, 1, 4, v)) {
    c.kind = EngineCommand::kBounds;
  } else if (w[0] == "lock" && ints(w, 1, 1, v)) {
    c.kind = EngineCommand::kLock;
  } else if (w[0] == "home" && w.size() == 1) {
    c.kind = EngineCommand::kHome;
  } else {
    return fail();
  }
  c.args = std::move(v);
  return c;
}

int runEngineResponder(const ServeOptions& base, const EngineServeOptions& eo, Printer& out) {
  ServeOptions opt = base;
  opt.layout = static_cast<uint8_t>(Opposite(eo.layout));
  opt.flags = static_cast<uint8_t>((eo.cmdIsCtrl ? 1 : 0) | 2);

  RecordingBackend be({base.hello.x, base.hello.y, base.hello.w, base.hello.h});
  be.recordBounds(true);
  be.setSink([&out](const std::string& l) { out.line("be " + l); });
  Config cfg;
  cfg.Layout = eo.layout;
  cfg.CmdIsCtrl = eo.cmdIsCtrl;
  cfg.HomeKey = ParseHotkey(eo.homeKey);
  cfg.LockKey = ParseHotkey(eo.lockKey);
  cfg.CoalesceMs = eo.coalesceMs;
  // The real desktop when asked for and a display opens; otherwise the
  // recording stand-ins, and the user is told why.
  Backend* bep = &be;
#ifdef TALMORA_PEER_PLATFORM
  platform::DeskPlatform plat;
  if (eo.backend == "x11") {
    plat = platform::newDeskPlatform(platform::DeskBackendKind::X11);
    if (plat.available) {
      bep = plat.backend.get();
      Rect b = bep->Bounds();
      opt.hello.x = b.X, opt.hello.y = b.Y, opt.hello.w = b.W, opt.hello.h = b.H;
    } else {
      std::fprintf(stderr, "talmora-desk-peer: no X display (%s); using the recording backend\n", plat.why.c_str());
    }
  }
#else
  if (eo.backend == "x11") {
    std::fprintf(stderr, "talmora-desk-peer: built without X11; using the recording backend\n");
  }
#endif
  auto eng = NewEngine(*bep, cfg);

  MemClipboard clipboard;
  clipboard.setOnWrite([&out](const ClipData& d) {
    out.line("clip " + std::to_string(d.Format) + " " + std::to_string(d.Bytes.size()) + " " + toHex(sha256(d.Bytes)));
  });
  Clipboard* cbp = &clipboard;
#ifdef TALMORA_PEER_PLATFORM
  if (plat.available) {
    plat.capture->SetEngine(eng.get());
    if (auto st = plat.capture->Start(); !st) {
      std::fprintf(stderr, "talmora-desk-peer: no input capture: %s\n", st.error().text.c_str());
    }
    if (plat.clipboard) cbp = plat.clipboard.get();
  }
#endif
  ClipSync clip(cbp, true);
  PrintingAgent agent(out);
  FileXfer fx(&agent);

  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto c = parseEngineCommand(line);
      if (!c) {
        std::fprintf(stderr, "talmora-desk-peer: %s\n", c.error().text.c_str());
        continue;
      }
      const auto& a = c->args;
      switch (c->kind) {
        case EngineCommand::kMove: eng->LocalMouseMove(a[0], a[1], a[2], a[3]); break;
        case EngineCommand::kButton: eng->LocalButton(static_cast<uint8_t>(a[0]), a[1] != 0); break;
        case EngineCommand::kWheel: eng->LocalWheel(a[0], a[1]); break;
        case EngineCommand::kKey: eng->LocalKey(static_cast<uint16_t>(a[0]), a[1] != 0); break;
        case EngineCommand::kClipText: clipboard.set({kClipText, c->text}); break;
        case EngineCommand::kBounds: be.setBounds({a[0], a[1], a[2], a[3]}); break;
        case EngineCommand::kLock: eng->SetLocked(a[0] != 0); break;
        case EngineCommand::kHome: eng->Home(); break;
        case EngineCommand::kNone: break;
      }
    }
  });
  input.detach();  // standard input may stay open for as long as the process runs

  const Config base_cfg = cfg;
  int rc = runResponder(opt, out, [&](Conn&& conn, TcpStream& sock, const deskHello& peer, LinkOptions lo) {
    Config c = base_cfg;
    c.Remote = {peer.x, peer.y, peer.w, peer.h};
    eng->SetConfig(c);
    auto link = NewLink(std::move(conn), *eng, std::move(lo));
    link->SetClip(&clip);
    clip.Attach(link->rawSender());
    link->SetFiles(&fx);
    fx.Attach(link->rawSender());
    link->Run();
    sock.shutdown();
  });
  std::fflush(stdout);
  std::_Exit(rc);
}

}  // namespace talmora::desk::peer
