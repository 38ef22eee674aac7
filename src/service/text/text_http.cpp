// The text pad's routes: reading and long-polling the state, changing and
// restoring the text, clearing the history, keeping the text across runs and
// saving it as a file in the save folder.
#include "talmora/service/text/text_http.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "talmora/app/config.h"
#include "talmora/app/format.h"
#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"
#include "talmora/http/router.h"
#include "talmora/service/messages.h"
#include "talmora/service/recv/unique_path.h"
#include "talmora/util/decimal.h"
#include "talmora/service/guards.h"
#include "talmora/service/text/text_client.h"
#include "talmora/service/text/text_errors.h"
#include "talmora/service/text/text_service.h"
#include "talmora/util/fs.h"
#include "talmora/util/paths.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

using std::chrono::steady_clock;


// The first n code points of valid UTF-8.
std::string_view firstChars(std::string_view s, size_t n) {
  size_t i = 0;
  while (i < s.size() && n > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return s.substr(0, i);
}

// A JSON object decoded the lenient way: null stands for a missing key,
// unknown keys are ignored, a wrong type fails.
std::optional<json> decodeObject(std::string_view body) {
  auto v = parseJSON(body);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

bool getString(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool getInt64(const json& o, const char* key, int64_t& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

bool getBool(const json& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Answers with the error body of a code.
void textErr(http::Response& res, const http::Request& req, int status, TextError e, const MsgArgs& args = {}) {
  apiErr(res, req, status, msgKey(e), args);
}

// The error body of a refused change, with the state the client is behind.
void textErrWithState(http::Response& res, const http::Request& req, int status, TextError e, const json& state) {
  ordered_json body = errBody(reqLang(req), msgKey(e));
  body["state"] = ordered_json(state);
  writeJSON(res, status, body);
}

// The HTTP layer tells a body over its limit apart only by its key so far;
// this is the one place that reads it.
TextError bodyError(const Error& e) { return e.key == "too_large" ? TextError::too_big : TextError::bad_request; }

// The argument of text_too_big: the largest text in KiB.
const MsgArgs kTooBigArgs{std::to_string(kTextMax / 1024)};

}  // namespace

void waitForText(SharedText& st, http::Request& req, int64_t seq, std::string_view epoch,
                 std::chrono::milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  for (;;) {
    auto sig = std::make_shared<http::Signal>();
    if (!st.registerWaiter(seq, epoch, sig)) return;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    http::WaitResult r = left.count() > 0 ? req.wait(*sig, left) : http::WaitResult::timeout;
    st.unregisterWaiter(sig);
    // A fired signal means the state moved: the check above decides again.
    if (r != http::WaitResult::notified) return;
  }
}

std::string textFileName(std::string_view wished, int64_t atMs, std::string_view lang) {
  std::string name = replaceInvalidRuns(wished, "_");
  for (char& c : name)
    if (c == '\\') c = '/';
  if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);

  std::string_view s = trimSpace(name);
  while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
  if (size_t dot = s.rfind('.'); dot != std::string_view::npos && equalFoldASCII(s.substr(dot), ".txt"))
    s.remove_suffix(4);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);

  std::string base(s);
  if (base.empty()) {
    std::time_t t = static_cast<std::time_t>(atMs / 1000);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H-%M-%S", &tm);
    base = textFor(lang, Txt::kTextFileName, {when});
  }
  base = std::string(firstChars(base, 120));
  return cleanComponent(base + ".txt");
}

std::string crlfText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // its LF follows
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string textPath() { return joinPath(dataDir(), "text.json"); }

TextService::TextService(ServiceContext& ctx)
    : ctx_(ctx), saves_(ctx.transfers), txt_(ctx.env.clock()), limiter_(ctx.env.clock()), kept_(ctx.env, textPath()) {
  bool keep = ctx.settings.get().KeepText;
  txt_.initText(keep, kept_.start(keep));
}

void TextService::persist() {
  kept_.save([this] { return txt_.toKeep(); });
}

bool TextService::allow(const http::Request& req, double cost) {
  return limiter_.allow(textRLKey(isHost(req), clientAddr(req)), cost);
}

void TextService::handleText(http::Request& req, http::Response& res) {
  if (req.method() != "GET") return textErr(res, req, 405, TextError::bad_request);
  if (req.query("wait").value_or("") == "1") {
    int64_t seq = parseDecimal64(req.query("seq").value_or("")).value_or(0);
    waitForText(txt_, req, seq, req.query("e").value_or(""), kTextWait);
  }
  // The same bytes writeJSON would send, encoded once for all readers.
  res.send(200, "application/json; charset=utf-8", *txt_.encodedSnapshot());
}

void TextService::handleTextSet(http::Request& req, http::Response& res) {
  if (!allow(req, 1)) return textErr(res, req, 429, TextError::rate);
  auto body = req.readBody(kTextSetBodyMax);
  if (!body) {
    TextError e = bodyError(body.error());
    if (e == TextError::too_big) return textErr(res, req, 413, e, kTooBigArgs);
    return textErr(res, req, 400, e);
  }
  auto o = decodeObject(*body);
  std::string text, epoch, cid, restore;
  int64_t base = 0;
  if (!o || !getString(*o, "text", text) || !getInt64(*o, "base", base) || !getString(*o, "epoch", epoch) ||
      !getString(*o, "cid", cid) || !getString(*o, "restore", restore))
    return textErr(res, req, 400, TextError::bad_request);
  if (text.size() > kTextMax) return textErr(res, req, 413, TextError::too_big, kTooBigArgs);
  text = sanitizeUTF8(text);
  std::erase(text, '\0');
  if (text.size() > kTextMax) return textErr(res, req, 413, TextError::too_big, kTooBigArgs);

  bool host = isHost(req);
  auto r = txt_.set(text, base, epoch, textFrom(host, ctx_.hostname, clientAddr(req), req.header("User-Agent")),
                    cleanCID(cid), restore);
  if (r.err == TextError::no_hist) return textErrWithState(res, req, 404, TextError::no_hist, r.state);
  if (r.conflict()) return textErrWithState(res, req, 409, TextError::conflict, r.state);
  persist();
  writeJSON(res, 200, r.state);
}

void TextService::handleTextHistClear(http::Request& req, http::Response& res) {
  if (!allow(req, 1)) return textErr(res, req, 429, TextError::rate);
  writeJSON(res, 200, txt_.clearHistory());
}

void TextService::handleTextKeep(http::Request& req, http::Response& res) {
  auto body = req.readBody(kTextSmallBodyMax);
  std::optional<json> o;
  if (body) o = decodeObject(*body);
  bool on = false;
  if (!o || !getBool(*o, "on", on)) return textErr(res, req, 400, TextError::bad_request);
  // The setting is saved before the new state wakes the waiting pages, so a
  // page that shows "kept on disk" never runs ahead of the settings file;
  // a setting that could not be saved changes nothing.
  if (Status st = ctx_.settings.change([on](Config& c) { c.KeepText = on; }); !st) {
    return apiErr(res, req, 500, "disk_error", {st.error().text});
  }
  json state = txt_.setKeep(on);
  persist();
  writeJSON(res, 200, state);
}

void TextService::handleTextSave(http::Request& req, http::Response& res) {
  if (!allow(req, 3)) return textErr(res, req, 429, TextError::rate);
  auto body = req.readBody(kTextSmallBodyMax);
  std::optional<json> o;
  if (body) o = decodeObject(*body);
  std::string wished;
  if (!o || !getString(*o, "name", wished)) return textErr(res, req, 400, TextError::bad_request);
  std::string text = txt_.text();
  if (text.empty()) return textErr(res, req, 400, TextError::empty);
  std::string bytes = crlfText(text);
  // A note saved from a Russian page is named in Russian, whatever the
  // program's own language.
  std::string name = textFileName(wished, ctx_.env.clock().nowMs(), reqLang(req));

  std::string path;
  Status saved;
  // Held across choosing the name and writing, so a finishing upload
  // cannot take the same name.
  ctx_.names.hold([&] {
    path = joinPath(ctx_.dir, name);
    if (ctx_.env.lstat(path)) {
      auto u = uniquePath(ctx_.env, path);
      if (u) path = *u;
      else saved = u.error();
    }
    if (!saved.ok()) return;
    // The system's own words, without the file name the seam puts in front.
    if (Status w = writeFileExclusive(ctx_.env, path, bytes, 0644); !w) saved = Error::fromErrno("", w.error().code);
  });
  if (!saved.ok()) return textErr(res, req, 507, TextError::save_failed, {saved.error().text});

  std::string used = baseName(path);
  int64_t n = static_cast<int64_t>(bytes.size());
  saves_.update(std::string("text\0", 5) + used, used, n, n, 0, true, clientAddr(req));
  consoleLine(Txt::kTextSavedLine, {used, humanSize(n)});
  json ok = json::object();
  ok["ok"] = true;
  ok["name"] = used;
  ok["dir"] = ctx_.dir;
  writeJSON(res, 200, ok);
}

}  // namespace talmora
