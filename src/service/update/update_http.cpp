// The update routes. The install answer is flushed before the process ends,
// so the page learns the new version before the connection drops.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "talmora/app/console.h"
#include "talmora/service/messages.h"
#include "talmora/service/server.h"
#include "talmora/service/update/update_service.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

// A stalled upload must not hold the handler forever.
constexpr auto kBodyIdle = std::chrono::seconds(120);

class BodyReader final : public updfmt::Reader {
 public:
  explicit BodyReader(http::Request& req) : req_(req) {}
  Result<size_t> read(char* buf, size_t n) override {
    req_.setReadDeadline(kBodyIdle);
    return req_.read(buf, n);
  }

 private:
  http::Request& req_;
};

void exitNow() {
  // Give the console printer a moment to write the last lines.
  for (int i = 0; i < 20 && consoleLines.size() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The printer may still be writing the line it took last.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::fflush(stdout);
  std::_Exit(0);
}

UpdateServiceOptions completed(UpdateServiceOptions o, ServiceContext& ctx) {
  if (!o.log) o.log = [&ctx](std::string line) { ctx.console.push(std::move(line)); };
  if (!o.exitProcess) o.exitProcess = exitNow;
  if (!o.updater.log) o.updater.log = o.log;
  return o;
}

}  // namespace

void updErrOut(http::Response& res, const Error& e) {
  ordered_json b = ordered_json::object();
  b["error"] = e.text;
  b["code"] = update::codeName(update::updCode(e));
  writeJSON(res, 500, b);
}

UpdateService::UpdateService(ServiceContext& ctx, UpdateServiceOptions opts)
    : ctx_(ctx), opts_(completed(std::move(opts), ctx)), updater_(ctx.env, opts_.updater) {}

UpdateService::~UpdateService() { stop(); }

void UpdateService::start() { updater_.start(); }

void UpdateService::stop() {
  {
    std::lock_guard lk(exitMu_);
    exit_.request_stop();
    if (exit_.joinable()) exit_.join();
  }
  updater_.stop();
}

void UpdateService::log(const std::string& line) const {
  opts_.log(escapeControls(line));
}

ordered_json UpdateService::updateState() {
  update::UpdState s = updater_.updSnapshot();
  ordered_json j = ordered_json::object();
  j["current"] = updater_.version();
  j["phase"] = s.Phase;
  j["done"] = s.Done;
  j["total"] = s.Total;
  j["checked"] = s.Checked;
  j["err"] = update::codeName(s.Err);
  j["auto"] = true;
  // Only while the offer is the manifest of this very copy of the state.
  std::optional<updfmt::Manifest> avail = updater_.updAvailable();
  if (avail && s.Latest && avail->Version == s.Latest->Version) {
    ordered_json u = ordered_json::object();
    u["version"] = avail->Version;
    u["date"] = avail->Date;
    u["size"] = avail->Size;
    u["notesRu"] = avail->NotesRU;
    u["notesEn"] = avail->NotesEN;
    j["update"] = u;
  }
  return j;
}

void UpdateService::handleState(http::Request&, http::Response& res) { writeJSON(res, 200, updateState()); }

void UpdateService::handleCheck(http::Request&, http::Response& res) {
  if (Result<update::UpdState> r = updater_.updCheck(); !r) return updErrOut(res, r.error());
  writeJSON(res, 200, updateState());
}

void UpdateService::handleDownload(http::Request&, http::Response& res) {
  if (Status s = updater_.updDownload(); !s) return updErrOut(res, s.error());
  writeJSON(res, 200, updateState());
}

void UpdateService::handleCancel(http::Request&, http::Response& res) {
  updater_.updCancelDownload();
  updater_.waitDownloadSettled(opts_.cancelWait);
  writeJSON(res, 200, updateState());
}

void UpdateService::handleFile(http::Request& req, http::Response& res) {
  BodyReader body(req);
  if (Result<updfmt::Manifest> m = updater_.updFromFile(body); !m) return updErrOut(res, m.error());
  writeJSON(res, 200, updateState());
}

void UpdateService::handleInstall(http::Request&, http::Response& res) {
  update::UpdState s = updater_.updSnapshot();
  if (!s.Latest) return updErrOut(res, update::updErr(update::error::notready));
  Result<std::string> exe = updater_.updSwap();
  if (!exe) return updErrOut(res, exe.error());
  if (Status st = updater_.updRestart(*exe, ctx_.port); !st) {
    log("update restart: " + st.error().text);
    return updErrOut(res, update::updErr(update::error::restart, st.error().text));
  }
  const std::string version = s.Latest->Version;
  ordered_json b = ordered_json::object();
  b["ok"] = true;
  b["version"] = version;
  writeJSON(res, 200, b);
  res.flush();
  std::lock_guard lk(exitMu_);
  if (exit_.joinable()) return;  // an earlier install's exit is on its way
  exit_ = std::jthread([this, version](std::stop_token stop) {
    if (!ctx_.env.sleepFor(opts_.exitDelay, stop)) return;
    log("exit: updating to " + version);
    opts_.exitProcess();
  });
}

}  // namespace talmora
