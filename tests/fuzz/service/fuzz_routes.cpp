// The JSON bodies of the login, plan and text routes, sent through the real
// route table of a Server in a throw-away save folder. Byte 0 picks the route
// and the client (this computer or another one); the rest is the body. Every
// answer must be one well-formed JSON answer with a status the route can give.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "drive_connection.h"
#include "talmora/service/text/text_service.h"
#include "talmora/app/globals.h"
#include "talmora/service/server.h"
#include "talmora/testing/fault_env.h"
#include "talmora/util/clock.h"
#include "talmora/util/json.h"
#include "talmora/util/paths.h"
#include "talmora/util/utf.h"

using namespace talmora;

namespace {

struct Route {
  const char* path;
  std::set<int> statuses;
};

const Route kRoutes[] = {
    {"/api/login", {200, 400, 403, 429}},
    {"/api/plan", {200, 400, 401}},
    {"/api/host/plan", {200, 400, 403}},
    {"/api/text/set", {200, 400, 401, 404, 409, 413, 429}},
    {"/api/text/save", {200, 400, 401, 429, 507}},
    {"/api/host/text/keep", {200, 400, 403}},
    {"/api/text/history/clear", {200, 401, 429}},
    {"/api/login", {200, 400, 403, 429}},
};

struct World {
  FaultEnv env;  // the real files; its clock is the services'
  ManualClock& clock = env.manualClock();
  std::string root, save;
  std::unique_ptr<Server> server;
  http::Handler handler;
  http::ServerOptions opts = fuzz::fuzzOptions();

  World() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talmora-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    save = root + "/save";
    ::mkdir(save.c_str(), 0755);
    Config cfg;
    cfg.PIN = "123456";
    cfg.Secret = "0123456789abcdef0123456789abcdef";
    cfg.Lang = "en";
    cfg.Outbox = "To Mac";
    auto s = newServer(save, 8080, cfg, env, platform::newServicePlatform(env, platform::BackendKind::Null));
    if (!s) std::abort();
    server = std::move(*s);
    handler = server->routes();
  }

  // Saved texts would pile up across runs.
  void sweep() {
    DIR* d = ::opendir(save.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0) ::unlink((save + "/" + n).c_str());
    }
    ::closedir(d);
  }
};

World& world() {
  // Lives until exit (request threads of a failing run may still use it);
  // its folder goes at a normal exit.
  static World* w = [] {
    auto* made = new World();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(world().root, ec);
    });
    return made;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World& w = world();
  const Route& route = kRoutes[data[0] & 7];
  const bool host = data[0] & 8;
  const bool ru = data[0] & 16;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  // "@e" and "@r" stand for the pad's current epoch and revision, which a
  // fuzzer could never guess, so edits get past the conflict check.
  for (auto [token, value] : {std::pair<std::string, std::string>{"@e", w.server->text().pad().epoch()},
                              std::pair<std::string, std::string>{"@r", std::to_string(w.server->text().pad().rev())}}) {
    for (size_t at = body.find(token); at != std::string::npos; at = body.find(token, at + value.size()))
      body.replace(at, token.size(), value);
  }
  const int64_t revBefore = w.server->text().pad().rev();

  std::string req = std::string("POST ") + route.path + " HTTP/1.1\r\nHost: " + (host ? "localhost" : "pc.local") +
                    "\r\nX-Requested-With: " + std::string(requestMarker) + "\r\nConnection: close\r\n";
  if (ru) req += "Accept-Language: ru-RU,ru;q=0.9\r\n";
  if (!host) req += "Cookie: gladorvik=" + w.server->token() + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  req += body;

  // Lock-outs and the text rate limit run on this clock; an hour between
  // runs keeps every run independent of the ones before.
  w.clock.advance(std::chrono::hours(1));
  std::string out = fuzz::driveConnection(req, w.handler, w.opts, host ? "127.0.0.1:5000" : "127.0.0.2:5000");
  w.sweep();

  auto replies = fuzz::parseReplies(out);
  FUZZ_CHECK(replies.size() == 1);
  const auto& r = replies[0];
  FUZZ_CHECK(r.complete);
  if (!route.statuses.count(r.status)) {
    std::fprintf(stderr, "%s answered %d\n", route.path, r.status);
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(r.header("X-Content-Type-Options") == std::optional<std::string>("nosniff"));
  FUZZ_CHECK(r.header("Content-Type") == std::optional<std::string>("application/json; charset=utf-8"));
  FUZZ_CHECK(!r.body.empty() && r.body.back() == '\n' && r.body.find('\n') == r.body.size() - 1);
  FUZZ_CHECK(r.body.find_first_of("<>&") == std::string::npos);
  FUZZ_CHECK(validUTF8(r.body));
  auto v = parseJSON(r.body);
  FUZZ_CHECK(v && v->is_object());
  if (r.status >= 400 && r.status != 404 && r.status != 409) {
    FUZZ_CHECK(v->contains("error") && (*v)["error"].is_string() && v->contains("code"));
  }
  if (std::string_view(route.path) == "/api/text/set" && r.status == 200) {
    // The pad now holds the text sent, cleaned (or the restored entry).
    auto sent = parseJSON(body);
    FUZZ_CHECK(sent && sent->is_object());
    const json& st = *v;
    FUZZ_CHECK(st.contains("text") && st["text"].is_string() && st["hist"].is_array() && st["hist"].size() <= 10);
    int64_t rev = st["rev"].get<int64_t>();
    FUZZ_CHECK(rev == revBefore || rev == revBefore + 1);
    bool restore = sent->contains("restore") && (*sent)["restore"].is_string() && !(*sent)["restore"].empty();
    if (!restore) {
      std::string want = sent->contains("text") && (*sent)["text"].is_string() ? (*sent)["text"].get<std::string>() : "";
      want = sanitizeUTF8(want);
      std::erase(want, '\0');
      FUZZ_CHECK(st["text"].get<std::string>() == want);
    }
  }
  if (std::string_view(route.path) == "/api/text/save" && r.status == 200) {
    // One plain file name in the save folder, always a ".txt".
    FUZZ_CHECK((*v)["name"].is_string());
    std::string name = (*v)["name"].get<std::string>();
    FUZZ_CHECK(name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0);
    FUZZ_CHECK(name.find_first_of("/\\") == std::string::npos && name[0] != '.');
    for (unsigned char c : name) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    FUZZ_CHECK(cleanComponent(name) == name);
  }
  if (std::string_view(route.path) == "/api/login" && r.status == 200) {
    // Only the digits of the PIN count.
    auto pin = parseJSON(body);
    FUZZ_CHECK(pin && pin->is_object() && (*pin)["pin"].is_string());
    std::string digits;
    for (char c : (*pin)["pin"].get<std::string>())
      if (c >= '0' && c <= '9') digits += c;
    FUZZ_CHECK(digits == "123456");
    FUZZ_CHECK(r.header("Set-Cookie").has_value());
  }
  return 0;
}
