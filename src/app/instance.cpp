#include "talmora/app/instance.h"

#include <filesystem>
#include <iostream>
#include <ostream>
#include <thread>

#include "local_http.h"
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
constexpr std::chrono::milliseconds kShareTimeout{120'000};
constexpr std::string_view kAppWord = "\"talmora-transfer\"";

bool blank(std::string_view s) { return trimASCII(s).empty(); }

}  // namespace

std::vector<std::string> absPaths(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (blank(a)) continue;
    std::error_code ec;
    // UTF-8 both ways: a Windows build would read a plain string in the ANSI code page.
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(std::u8string(a.begin(), a.end())), ec);
    if (ec) continue;
    p = p.lexically_normal();
    // "a/b/" names the folder a/b; a root ("/", "C:\\") keeps its separator.
    while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    const std::u8string s = p.u8string();
    out.emplace_back(s.begin(), s.end());
  }
  return out;
}

bool alreadyRunning(int port, std::chrono::milliseconds limit) {
  LocalRequest req;
  req.target = "/api/hello";
  req.limit = limit;
  req.maxBody = kProbeBytes;
  auto answer = localRequest(port, req);
  // A slow body still counts when the word already arrived.
  return answer && answer->body.find(kAppWord) != std::string::npos;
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
  json body = json::object();
  body["paths"] = paths;
  LocalRequest req;
  req.method = "POST";
  req.target = "/api/host/share";
  req.body = encodeJSON(body);
  req.headers = {{"Content-Type", "application/json"},
                 {"X-Requested-With", std::string(requestMarker)},
                 {"X-Lang", uiLang}};
  req.limit = kShareTimeout;
  req.maxBody = kAnswerBytes;
  auto answer = localRequest(port, req);
  if (!answer) return answer.error();
  if (answer->broken && !answer->capped) return *answer->broken;
  const int status = answer->status;
  const std::string& got = answer->body;

  ShareResult r;
  std::string refusal;
  if (auto j = parseJSON(got); j && j->is_object()) {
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
    std::string first = got.substr(0, got.find('\n'));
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
