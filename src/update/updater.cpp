#include "talmora/update/updater.h"

#include "exe_rules.h"
#include "fetch.h"
#include "files.h"
#include "talmora/updfmt/signature.h"
#include "talmora/updfmt/version.h"
#include "talmora/util/fs.h"
#include "talmora/util/json.h"
#include "talmora/util/utf.h"

namespace talmora::update {
namespace {

constexpr std::string_view kStateFile = "update.json";

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// The scheme of an absolute address, lower-case; empty when it has none.
std::string urlScheme(const std::string& url) {
  size_t colon = url.find(':');
  return colon == std::string::npos ? std::string() : lower(url.substr(0, colon));
}

}  // namespace

Updater::Updater(Env& env, UpdaterOptions opts) : env_(env), opts_(std::move(opts)) {}

Updater::~Updater() { stop(); }

void Updater::start() {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
  }
  std::lock_guard tk(taskMu_);
  if (cleanup_.joinable() || loop_.joinable()) return;
  cleanup_ = std::jthread([this](std::stop_token st) { updCleanup(st); });
  loop_ = std::jthread([this](std::stop_token st) { updLoop(st); });
}

void Updater::stop() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  stop_.request_stop();
  updCancelDownload();
  std::lock_guard tk(taskMu_);
  for (std::jthread* t : {&cleanup_, &loop_, &task_}) {
    t->request_stop();
    if (t->joinable()) t->join();
  }
}

void Updater::log(const std::string& line) const {
  // Reasons and versions may quote what the update server sent.
  if (opts_.log) opts_.log(escapeControls(line));
}

std::string Updater::updDir() const {
  std::string d = opts_.dataDir + "/update";
  (void)makeDirs(env_, d, 0700);
  return d;
}

std::string Updater::stagedName(const std::string& version) const {
  return updDir() + "/" + std::string(kStagedPrefix) + version + std::string(exeSuffix());
}

Status Updater::updFileOK(const std::string& path, const updfmt::Manifest& m) const {
  auto f = env_.open(path, O_RDONLY);
  if (!f) return f.error();
  FileReader r(**f);
  updfmt::StreamHash h = updfmt::SHA256Hex(r);
  if (!h.status) return h.status.error();
  if (h.bytes != m.Size || h.hex != lower(m.SHA256)) return Error{"checksum mismatch"};
  return {};
}

Result<std::string> Updater::updExeURL(const updfmt::Manifest& m) const {
  Result<std::string> u = resolveURL(opts_.manifestURL, m.URL);
  if (!u) return u.error();
  std::string scheme = urlScheme(*u);
  if (scheme != "https" && scheme != "http") return Error{"bad url"};
  return u;
}

void Updater::loadLocked() {
  if (loaded_) return;
  loaded_ = true;
  st_ = UpdState{};
  Result<std::string> text = readFile(env_, opts_.dataDir + "/" + std::string(kStateFile), 1 << 20);
  if (!text) return;
  std::optional<json> j = parseJSON(*text);
  if (!j || !j->is_object()) return;
  auto latest = j->find("latest");
  if (latest == j->end() || !latest->is_object()) return;
  Result<updfmt::Manifest> m = updfmt::decodeManifest(latest->dump());
  if (!m || !updfmt::Verify(*m, opts_.pubkey)) return;
  auto checked = j->find("checked");
  if (checked != j->end() && checked->is_number_integer()) st_.Checked = checked->get<int64_t>();
  st_.Latest = *m;
  if (updfmt::Newer(m->Version, opts_.version)) {
    std::string staged = stagedName(m->Version);
    if (updFileOK(staged, *m)) {
      st_.Phase = kPhaseReady;
      st_.Staged = staged;
      st_.Done = st_.Total = m->Size;
    }
  }
}

void Updater::saveLocked() {
  ordered_json j = ordered_json::object();
  j["checked"] = st_.Checked;
  j["latest"] = st_.Latest ? updfmt::manifestJSON(*st_.Latest) : ordered_json(nullptr);
  std::string text = j.dump(2, ' ', false, ordered_json::error_handler_t::replace);
  // The state is a cache: a failed write only costs a re-check later.
  (void)makeDirs(env_, opts_.dataDir, 0700);
  if (Status s = writeFileAtomic(env_, opts_.dataDir + "/" + std::string(kStateFile), text, 0600); !s) {
    log("update: couldn't save the state: " + s.error().text);
  }
}

UpdState Updater::updSnapshot() {
  std::lock_guard lk(mu_);
  loadLocked();
  return st_;
}

std::optional<updfmt::Manifest> Updater::updAvailable() {
  std::lock_guard lk(mu_);
  loadLocked();
  if (st_.Latest && updfmt::Newer(st_.Latest->Version, opts_.version)) return st_.Latest;
  return std::nullopt;
}

Result<UpdState> Updater::updCheck() {
  ClientOptions co{"Talmora-Transfer/" + opts_.version, opts_.caFile};
  std::optional<Error> err;
  std::optional<updfmt::Manifest> got;
  Result<SmallAnswer> a = getSmall(opts_.manifestURL, co, kManifestLimit, opts_.manifestTimeout, stop_.get_token());
  if (!a && a.error().ec == error::cancel) return a.error();  // stopping: no outcome to record
  if (!a) {
    err = updErr(error::net, a.error().text);
  } else if (a->status == 404) {
    err = updErr(error::none);
  } else if (a->status != 200) {
    err = updErr(error::server, std::to_string(a->status));
  } else {
    std::string body = trim(a->body);
    Result<updfmt::Manifest> m = Error{};
    std::optional<json> j = parseJSON(body);
    if (j && j->is_object()) m = updfmt::decodeManifest(body);
    if (!j || !j->is_object() || !m) {
      err = updErr(error::server, "bad json");
    } else if (Status v = updfmt::Verify(*m, opts_.pubkey); !v) {
      log("update: manifest rejected: " + v.error().text);
      err = updErr(error::sig, v.error().text);
    } else {
      got = *m;
    }
  }

  std::lock_guard lk(mu_);
  loadLocked();
  st_.Checked = env_.clock().nowMs();
  if (err && err->ec == error::none) {
    st_.Err.clear();
    saveLocked();
    return st_;
  }
  if (err) {
    st_.Err = err->ec;
    saveLocked();
    return *err;
  }
  st_.Err.clear();
  bool different = !st_.Latest || st_.Latest->Version != got->Version ||
                   lower(st_.Latest->SHA256) != lower(got->SHA256);
  if (different && (st_.Phase == kPhaseReady || st_.Phase == kPhaseError)) {
    st_.Phase = kPhaseIdle;
    st_.Done = st_.Total = 0;
    st_.Staged.clear();
  }
  st_.Latest = *got;
  saveLocked();
  return st_;
}

Status Updater::updDownload() {
  updfmt::Manifest m;
  std::stop_source cancel;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return updErr(error::cancel);
    loadLocked();
    if (!st_.Latest || !updfmt::Newer(st_.Latest->Version, opts_.version)) return updErr(error::none);
    if (st_.Phase == kPhaseDownloading || st_.Phase == kPhaseReady) return {};
    st_.Phase = kPhaseDownloading;
    st_.Err.clear();
    st_.Total = st_.Latest->Size;
    cancel_ = cancel;
    m = *st_.Latest;
  }
  std::lock_guard tk(taskMu_);
  // The previous task has already left the "downloading" phase; joining it
  // waits at most for its last few instructions.
  if (task_.joinable()) task_.join();
  task_ = std::jthread([this, m, cancel] { runDownload(m, cancel); });
  return {};
}

void Updater::waitDownload() {
  std::lock_guard tk(taskMu_);
  if (task_.joinable()) task_.join();
}

void Updater::waitDownloadSettled(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  settled_.wait_for(lk, d, [this] { return st_.Phase != kPhaseDownloading; });
}

void Updater::updCancelDownload() {
  std::lock_guard lk(mu_);
  if (!cancel_.stop_possible()) return;
  cancel_.request_stop();
  cancel_ = std::stop_source(std::nostopstate);
}

void Updater::setDone(int64_t done) {
  std::lock_guard lk(mu_);
  st_.Done = done;
}

void Updater::runDownload(updfmt::Manifest m, std::stop_source cancel) {
  Status s = fetch(m, cancel.get_token());
  std::lock_guard lk(mu_);
  if (cancel_ == cancel) cancel_ = std::stop_source(std::nostopstate);
  if (s) {
    st_.Phase = kPhaseReady;
    st_.Staged = stagedName(m.Version);
    st_.Done = m.Size;
  } else if (s.error().ec == error::cancel) {
    st_.Phase = kPhaseIdle;
    st_.Err.clear();
  } else {
    st_.Phase = kPhaseError;
    st_.Err = updCode(s.error());
  }
  settled_.notify_all();
  if (!s) log("update download: " + s.error().text);
}

Status Updater::fetch(const updfmt::Manifest& m, std::stop_token cancel) {
  Result<std::string> url = updExeURL(m);
  if (!url) return updErr(error::server, url.error().text);
  const std::string staged = stagedName(m.Version);
  if (updFileOK(staged, m)) return {};
  const std::string part = staged + ".part";
  ClientOptions co{"Talmora-Transfer/" + opts_.version, opts_.caFile};

  Status last = updErr(error::net);
  for (int n = 0; n < opts_.attempts; ++n) {
    if (cancel.stop_requested()) return updErr(error::cancel);
    int64_t have = fileSize(env_, part).value_or(0);
    if (have > m.Size) {
      removeFile(env_, part);
      have = 0;
    }
    if (have < m.Size) {
      RangeJob job;
      job.url = *url;
      job.partPath = part;
      job.offset = have;
      job.expected = m.Size;
      job.cancel = cancel;
      job.env = &env_;
      job.stall = opts_.stallTimeout;
      job.progress = [this](int64_t c) { setDone(c); };
      last = rangeTransfer(job, co);
    } else {
      last = {};
    }
    if (last) break;
    const error code = updCode(last.error());
    if (code == error::cancel || code == error::server) return last;
    if (!env_.sleepFor(std::chrono::seconds(5 + 10 * n), cancel)) return updErr(error::cancel);
  }
  if (!last) return last;

  if (Status ok = updFileOK(part, m); !ok) {
    removeFile(env_, part);
    return updErr(error::bad, ok.error().text);
  }
  removeFile(env_, staged);
  if (Status r = env_.rename(part, staged); !r) return updErr(error::disk, r.error().text);
  return {};
}

}  // namespace talmora::update
