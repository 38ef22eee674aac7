#include "talmora/app/instance.h"

#include <curl/curl.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <ostream>
#include <thread>

#include "talmora/app/format.h"
#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"
#include "talmora/util/json.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

constexpr size_t kProbeBytes = 512;
constexpr size_t kAnswerBytes = 4 << 20;
constexpr int kProbePorts = 20;
constexpr long kShareTimeoutMs = 120'000;
constexpr std::string_view kAppWord = "\"talmora-transfer\"";

void curlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Capped {
  std::string body;
  size_t cap = 0;
  bool truncated = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Capped*>(user);
  size_t len = size * n;
  size_t room = c->cap - c->body.size();
  if (len > room) {
    c->body.append(data, room);
    c->truncated = true;
    return 0;  // enough read; ends the transfer
  }
  c->body.append(data, len);
  return len;
}

struct Easy {
  CURL* h;
  Easy() : h((curlInit(), curl_easy_init())) {}
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

void commonOptions(CURL* h, const std::string& url, long timeoutMs, Capped* sink) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  // The instance is on this computer; a proxy from the environment must not
  // see (or answer for) it.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
}

bool blank(std::string_view s) { return trimASCII(s).empty(); }

}  // namespace

std::vector<std::string> absPaths(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (blank(a)) continue;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(a, ec);
    if (ec) continue;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    out.push_back(std::move(s));
  }
  return out;
}

bool alreadyRunning(int port, std::chrono::milliseconds limit) {
  Easy e;
  if (!e.h) return false;
  Capped sink;
  sink.cap = kProbeBytes;
  commonOptions(e.h, "http://127.0.0.1:" + std::to_string(port) + "/api/hello",
                static_cast<long>(limit.count()), &sink);
  CURLcode rc = curl_easy_perform(e.h);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.truncated)) {
    // A slow body still counts when the word already arrived.
    long status = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) return false;
  }
  return sink.body.find(kAppWord) != std::string::npos;
}

int findRunning(int first) {
  std::vector<char> found(kProbePorts, 0);
  {
    std::vector<std::jthread> probes;
    for (int i = 0; i < kProbePorts; ++i)
      probes.emplace_back([&found, i, first] { found[i] = alreadyRunning(first + i) ? 1 : 0; });
  }
  for (int i = 0; i < kProbePorts; ++i)
    if (found[i]) return first + i;
  return 0;
}

Result<ShareResult> forwardPaths(int port, const std::vector<std::string>& paths) {
  Easy e;
  if (!e.h) return Error{"curl_easy_init failed"};
  Capped sink;
  sink.cap = kAnswerBytes;
  commonOptions(e.h, "http://127.0.0.1:" + std::to_string(port) + "/api/host/share", kShareTimeoutMs, &sink);
  json body = json::object();
  body["paths"] = paths;
  const std::string text = encodeJSON(body);
  curl_easy_setopt(e.h, CURLOPT_POST, 1L);
  curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, text.data());
  curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_slist* hdrs = nullptr;
  hdrs = curl_slist_append(hdrs, "Content-Type: application/json");
  hdrs = curl_slist_append(hdrs, ("X-Requested-With: " + std::string(requestMarker)).c_str());
  hdrs = curl_slist_append(hdrs, ("X-Lang: " + uiLang).c_str());
  hdrs = curl_slist_append(hdrs, "Expect:");  // no 100-continue round trip
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, hdrs);
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(e.h);
  curl_slist_free_all(hdrs);
  long status = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.truncated)) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return Error{why, "", static_cast<int>(rc)};
  }

  ShareResult r;
  std::string refusal;
  if (auto j = parseJSON(sink.body); j && j->is_object()) {
    if (auto it = j->find("added"); it != j->end() && it->is_number_integer()) r.added = it->get<int>();
    if (auto it = j->find("errors"); it != j->end() && it->is_array())
      for (const auto& v : *it)
        if (v.is_string()) r.errors.push_back(v.get<std::string>());
    if (auto it = j->find("error"); it != j->end() && it->is_string()) refusal = it->get<std::string>();
  }
  if (status == 200) return r;
  if (refusal.empty()) {
    // A refusal without a JSON error body (an older instance without the
    // route answers a plain 404) must still say something.
    refusal = "HTTP " + std::to_string(status);
    std::string first = sink.body.substr(0, sink.body.find('\n'));
    if (!first.empty() && first.size() <= 200 && !blank(first)) refusal += ": " + first;
  }
  return Error{refusal, "", static_cast<int>(status)};
}

void printShared(int added, const std::vector<std::string>& errors, std::ostream& out) {
  if (added > 0) {
    // The Russian verb agrees with its number: 1 (21, 31, …) файл виден, other counts видны.
    const bool one = added % 10 == 1 && added % 100 != 11;
    out << "  " << uiText(one ? Txt::kSharedDoneOne : Txt::kSharedDone, {nFiles(added)}) << "\n";
  } else if (errors.empty()) {
    out << "  " << uiText(Txt::kSharedAlready) << "\n";
  }
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i == 5) {
      out << "  " << uiText(Txt::kSharedMoreErrors, {std::to_string(errors.size() - 5)}) << "\n";
      break;
    }
    // The running instance's answer quotes the paths as they were given.
    out << "  " << uiText(Txt::kSharedCantOpen, {escapeControls(errors[i])}) << "\n";
  }
  out.flush();
}

void printShared(int added, const std::vector<std::string>& errors) { printShared(added, errors, std::cout); }

}  // namespace talmora
