#include "talmora/deskmgr/desk_manager.h"


#include <future>
#include <utility>

#include "talmora/app/console.h"
#include "talmora/desk/codec.h"
#include "talmora/desk/discovery.h"
#include "talmora/desk/geometry.h"
#include "talmora/desk/keys.h"
#include "talmora/deskmgr/desk_texts.h"
#include "talmora/platform/host.h"
#include "talmora/util/utf.h"

namespace talmora {

bool clipOn(const DeskConfig& c) { return !c.Clipboard || *c.Clipboard; }
bool filesOn(const DeskConfig& c) { return !c.Files || *c.Files; }
bool acceptV1On(const DeskConfig& c) { return !c.AcceptV1 || *c.AcceptV1; }

std::unique_ptr<DeskManager> newDeskManager(std::string pin, std::string hostname, int httpPort, DeskConfig cfg,
                                            DeskManagerOptions opt) {
  return std::unique_ptr<DeskManager>(
      new DeskManager(std::move(pin), std::move(hostname), httpPort, std::move(cfg), std::move(opt)));
}

DeskManager::DeskManager(std::string pin, std::string hostname, int httpPort, DeskConfig cfg, DeskManagerOptions opt)
    : opt_(std::move(opt)), pin_(std::move(pin)), hostname_(std::move(hostname)), httpPort_(httpPort), guard_(opt_.guard) {
  normalize(cfg);
  cfg_ = cfg;
  plat_ = opt_.platform ? opt_.platform() : platform::newDeskPlatform();
  available_ = plat_.available;
  eng_ = desk::NewEngine(*plat_.backend, engineConfigL(), opt_.engine);
  eng_->SetOnStatus([this](const desk::Engine::Status& s) { onStatus(s); });
  plat_.capture->SetEngine(eng_.get());
  if (plat_.clipboard) {
    clip_ = desk::NewClipSync(plat_.clipboard.get(), clipOn(cfg_));
    clip_->SetOnTooBig([this](size_t) {
      std::lock_guard lk(mu_);
      clipNote_ = desktext::clipTooBig();
    });
  }
  fa_ = std::make_unique<linuxFileAgent>([this](std::string l) { say(std::move(l)); }, opt_.notify);
  fx_ = desk::NewFileXfer(fa_.get());
}

DeskManager::~DeskManager() {
  stop();
  // The capture and the clipboard report on their own threads into the
  // engine and the sync: they go first.
  plat_.capture->Stop();
  plat_.capture->SetEngine(nullptr);
  plat_.clipboard.reset();
  // The observer takes mu_, which goes before the engine does.
  eng_->SetOnStatus(nullptr);
  eng_->FlushReports();
}

void DeskManager::say(std::string line) const {
  // A peer names itself in its hello, and error texts may quote it.
  line = escapeControls(line);
  if (opt_.console) opt_.console(std::move(line));
  else consoleLines.push(std::move(line));
}

desk::Config DeskManager::engineConfigL() const {
  desk::Config c;
  c.Layout = desk::ParseLayout(cfg_.Layout);
  c.Remote = peerBounds_;
  c.CmdIsCtrl = cfg_.CmdIsCtrl;
  c.HomeKey = desk::ParseHotkey(cfg_.HomeKey);
  c.LockKey = desk::ParseHotkey(cfg_.LockKey);
  c.CoalesceMs = 8;
  return c;
}

uint8_t DeskManager::configFlagsL() const {
  return static_cast<uint8_t>((cfg_.CmdIsCtrl ? 1 : 0) | (clipOn(cfg_) ? 2 : 0));
}

desk::Msg DeskManager::configMsgL() const {
  desk::Msg m;
  m.T = desk::MsgConfig;
  m.Layout = static_cast<uint8_t>(desk::Opposite(desk::ParseLayout(cfg_.Layout)));
  m.Flags = configFlagsL();
  return m;
}

desk::Config DeskManager::engineConfig() const {
  std::lock_guard lk(mu_);
  return engineConfigL();
}

uint8_t DeskManager::configFlags() const {
  std::lock_guard lk(mu_);
  return configFlagsL();
}

DeskConfig DeskManager::config() const {
  std::lock_guard lk(mu_);
  return cfg_;
}

void DeskManager::start() {
  std::lock_guard lk(mu_);
  if (!cfg_.Enabled) return;
  if (!available_) {
    say(desktext::noDisplay(plat_.why));
    return;
  }
  if (!running_) startL();
}

void DeskManager::stop() {
  {
    std::lock_guard lk(mu_);
    if (running_) stopL();
  }
  // Outside the lock, which the connection tasks take on their way out.
  // Those still in their handshake end with their sockets.
  conns_.shutdownAll();
  conns_.waitIdle();
  eng_->FlushReports();
}

void DeskManager::startL() {
  auto ln = desk::TcpListener::listen(opt_.listenHost, static_cast<uint16_t>(cfg_.Port));
  if (!ln) {
    say(desktext::portFailed(cfg_.Port, ln.error().text));
    return;
  }
  ln_ = std::move(*ln);
  running_ = true;
  // The capture installs itself once and stays; without a link it lets all
  // local input pass.
  (void)plat_.capture->Start();
  acceptTask_ = std::jthread([this, l = ln_.get()](std::stop_token stop) {
    std::stop_callback onStop(stop, [l] { l->close(); });
    acceptLoop(l);
  });
  // The responder binds at once; waiting for that makes discoveryPort()
  // known when Start returns.
  auto bound = std::make_shared<std::promise<void>>();
  auto boundOrEnded = bound->get_future();
  discTask_ = std::jthread([this, port = cfg_.Port, bound](std::stop_token stop) {
    bool told = false;
    auto tell = [&] {
      if (!std::exchange(told, true)) bound->set_value();
    };
    Error e = desk::ServeDiscovery(opt_.discoveryPort, hostname_, port, stop, [&](uint16_t p) {
      discBound_ = p;
      tell();
    });
    discBound_ = 0;
    tell();
    if (!stop.stop_requested()) say(desktext::discoveryFailed(e.text));
  });
  boundOrEnded.wait();
  say(desktext::on());
}

void DeskManager::stopL() {
  running_ = false;
  // Neither task takes the manager's lock, so they can be joined under it.
  acceptTask_ = {};  // its stop closes the listener
  ln_.reset();
  discTask_ = {};
  if (curSock_) {
    // The reader fails and the link ends; its teardown takes no manager lock.
    curSock_->shutdown();
    curLink_->Done().wait();
    // The link is over now: a Mac that connects as soon as the switch is on
    // again must not be refused as a second one while the old task unwinds.
    connected_ = controlling_ = controlled_ = false;
    curLink_ = nullptr;
    curSock_ = nullptr;
    curSend_ = nullptr;
  }
}

uint16_t DeskManager::linkPort() const {
  std::lock_guard lk(mu_);
  return ln_ ? ln_->port() : 0;
}

void DeskManager::setConfig(DeskConfig c) {
  normalize(c);
  desk::MsgSender send;
  desk::Msg cfgMsg;
  bool enabled = false, changed = false;
  {
    std::lock_guard lk(mu_);
    changed = !(c == cfg_);
    const bool wasEnabled = cfg_.Enabled;
    cfg_ = c;
    eng_->SetConfig(engineConfigL());
    if (clip_) clip_->SetEnabled(clipOn(cfg_));
    enabled = available_ && cfg_.Enabled;
    send = curSend_;
    cfgMsg = configMsgL();
    if (enabled && !running_) startL();
    if (!enabled && running_) stopL();
    if (cfg_.Enabled && !wasEnabled && !available_) say(desktext::noDisplay(plat_.why));
  }
  if (send && enabled) (void)send(cfgMsg);
  if (changed && opt_.save) opt_.save(c);
}

json DeskManager::status() const {
  std::lock_guard lk(mu_);
  json s = json::object();
  s["acceptV1"] = acceptV1On(cfg_);
  s["available"] = available_;
  // X11 has no privilege wall for input, so there is nothing to elevate to.
  s["canElevate"] = false;
  s["clipNote"] = clipNote_;
  s["clipboard"] = clipOn(cfg_);
  s["cmdIsCtrl"] = cfg_.CmdIsCtrl;
  s["connected"] = connected_;
  s["controlled"] = controlled_;
  s["controlling"] = controlling_;
  s["elevated"] = opt_.isElevated ? opt_.isElevated() : platform::isElevated();
  s["enabled"] = cfg_.Enabled;
  s["files"] = filesOn(cfg_);
  s["homeKey"] = cfg_.HomeKey;
  s["layout"] = cfg_.Layout;
  s["lockKey"] = cfg_.LockKey;
  s["locked"] = eng_->Locked();
  s["peer"] = peerName_;
  s["platform"] = "linux";
  s["port"] = cfg_.Port;
  s["running"] = running_;
  return s;
}

void DeskManager::onStatus(const desk::Engine::Status& s) {
  std::lock_guard lk(mu_);
  controlling_ = s.Controlling;
  controlled_ = s.Controlled;
}

void DeskManager::home() { eng_->Home(); }

void DeskManager::setLocked(bool v) { eng_->SetLocked(v); }

void DeskManager::setOutboxRefs(outboxRefsFn refs) {
  std::lock_guard lk(mu_);
  refs_ = std::move(refs);
}

uint32_t DeskManager::nextFileSerial() { return fx_ ? fx_->NextSerial() : 0; }

void DeskManager::offerPathsToMac(const std::vector<std::string>& paths) {
  outboxRefsFn refs;
  {
    std::lock_guard lk(mu_);
    if (!connected_ || !filesOn(cfg_) || !fx_ || !refs_) return;
    refs = refs_;
  }
  char buf[4096];
  const std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "";
  offerRefs o = refsForPaths(paths, refs(), cwd);
  if (o.entries.empty()) return;
  desk::FileOffer offer;
  offer.serial = nextFileSerial();
  offer.to = "mac";
  offer.files = std::move(o.entries);
  offer.total = o.total;
  offer.refs = std::move(o.ids);
  (void)fx_->SendOffer(offer);
}

}  // namespace talmora
