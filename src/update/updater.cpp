#include "talmora/update/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

SwapOps posixSwapOps() {
  SwapOps ops;
  ops.rename = [](const std::string& a, const std::string& b) { return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno; };
  ops.link = [](const std::string& a, const std::string& b) { return ::link(a.c_str(), b.c_str()) == 0 ? 0 : errno; };
  return ops;
}

Updater::Updater(UpdaterOptions opts) : opts_(std::move(opts)) {}

Updater::~Updater() {
  updCancelDownload();
  waitDownload();
}

Clock& Updater::clock() const { return opts_.clock ? *opts_.clock : systemClock(); }
Sleeper& Updater::sleeper() const { return opts_.sleeper ? *opts_.sleeper : realSleeper(); }

void Updater::log(const std::string& line) const {
  // Reasons and versions may quote what the update server sent.
  if (opts_.log) opts_.log(escapeControls(line));
}

std::string Updater::updDir() const {
  std::string d = opts_.dataDir + "/update";
  (void)makeDirs(d, 0700);
  return d;
}

std::string Updater::stagedName(const std::string& version) const {
  return updDir() + "/" + std::string(kStagedPrefix) + version;
}

Status Updater::updFileOK(const std::string& path, const updfmt::Manifest& m) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::fromErrno("open " + path, errno);
  updfmt::FdReader r(fd);
  updfmt::StreamHash h = updfmt::SHA256Hex(r);
  ::close(fd);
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
  Result<std::string> text = readFile(opts_.dataDir + "/" + std::string(kStateFile), 1 << 20);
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
  (void)makeDirs(opts_.dataDir, 0700);
  if (Status s = writeFileAtomic(opts_.dataDir + "/" + std::string(kStateFile), text, 0600); !s) {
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
  Result<SmallAnswer> a = getSmall(opts_.manifestURL, co, kManifestLimit, opts_.manifestTimeout);
  if (!a) {
    err = updErr(kUpdNet, a.error().text);
  } else if (a->status == 404) {
    err = updErr(kUpdNone);
  } else if (a->status != 200) {
    err = updErr(kUpdServer, std::to_string(a->status));
  } else {
    std::string body = trim(a->body);
    Result<updfmt::Manifest> m = Error{};
    std::optional<json> j = parseJSON(body);
    if (j && j->is_object()) m = updfmt::decodeManifest(body);
    if (!j || !j->is_object() || !m) {
      err = updErr(kUpdServer, "bad json");
    } else if (Status v = updfmt::Verify(*m, opts_.pubkey); !v) {
      log("update: manifest rejected: " + v.error().text);
      err = updErr(kUpdSig, v.error().text);
    } else {
      got = *m;
    }
  }

  std::lock_guard lk(mu_);
  loadLocked();
  st_.Checked = clock().nowMs();
  if (err && err->key == kUpdNone) {
    st_.Err.clear();
    saveLocked();
    return st_;
  }
  if (err) {
    st_.Err = err->key;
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
  std::shared_ptr<CancelSignal> cancel;
  {
    std::lock_guard lk(mu_);
    loadLocked();
    if (!st_.Latest || !updfmt::Newer(st_.Latest->Version, opts_.version)) return updErr(kUpdNone);
    if (st_.Phase == kPhaseDownloading || st_.Phase == kPhaseReady) return {};
    st_.Phase = kPhaseDownloading;
    st_.Err.clear();
    st_.Total = st_.Latest->Size;
    cancel_ = std::make_shared<CancelSignal>();
    cancel = cancel_;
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

void Updater::updCancelDownload() {
  std::lock_guard lk(mu_);
  if (!cancel_) return;
  cancel_->cancel();
  cancel_.reset();
}

void Updater::setDone(int64_t done) {
  std::lock_guard lk(mu_);
  st_.Done = done;
}

void Updater::runDownload(updfmt::Manifest m, std::shared_ptr<CancelSignal> cancel) {
  Status s = fetch(m, *cancel);
  std::lock_guard lk(mu_);
  if (cancel_ == cancel) cancel_.reset();
  if (s) {
    st_.Phase = kPhaseReady;
    st_.Staged = stagedName(m.Version);
    st_.Done = m.Size;
    return;
  }
  std::string code = updCode(s.error());
  if (code == kUpdCancel) {
    st_.Phase = kPhaseIdle;
    st_.Err.clear();
  } else {
    st_.Phase = kPhaseError;
    st_.Err = code;
  }
  log("update download: " + s.error().text);
}

Status Updater::fetch(const updfmt::Manifest& m, const CancelSignal& cancel) {
  Result<std::string> url = updExeURL(m);
  if (!url) return updErr(kUpdServer, url.error().text);
  const std::string staged = stagedName(m.Version);
  if (updFileOK(staged, m)) return {};
  const std::string part = staged + ".part";
  ClientOptions co{"Talmora-Transfer/" + opts_.version, opts_.caFile};

  Status last = updErr(kUpdNet);
  for (int n = 0; n < opts_.attempts; ++n) {
    if (cancel.cancelled()) return updErr(kUpdCancel);
    int64_t have = fileSize(part).value_or(0);
    if (have > m.Size) {
      removeFile(part);
      have = 0;
    }
    if (have < m.Size) {
      RangeJob job;
      job.url = *url;
      job.partPath = part;
      job.offset = have;
      job.expected = m.Size;
      job.cancel = &cancel;
      job.clock = &clock();
      job.stall = opts_.stallTimeout;
      job.progress = [this](int64_t c) { setDone(c); };
      last = rangeTransfer(job, co);
    } else {
      last = {};
    }
    if (last) break;
    std::string code = updCode(last.error());
    if (code == kUpdCancel || code == kUpdServer) return last;
    if (!sleeper().sleepFor(std::chrono::seconds(5 + 10 * n), &cancel)) return updErr(kUpdCancel);
  }
  if (!last) return last;

  if (Status ok = updFileOK(part, m); !ok) {
    removeFile(part);
    return updErr(kUpdBad, ok.error().text);
  }
  removeFile(staged);
  if (::rename(part.c_str(), staged.c_str()) != 0) {
    return updErr(kUpdDisk, Error::fromErrno("rename " + part, errno).text);
  }
  return {};
}

}  // namespace talmora::update
