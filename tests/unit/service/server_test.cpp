#include "talmora/service/server.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "service_fixture.h"
#include "talmora/util/fs.h"
#include "talmora/testing/fault_env.h"
#include "talmora/http/router.h"
#include "talmora/app/globals.h"
#include "talmora/http/request.h"
#include "talmora/page.h"
#include "talmora/util/json.h"

namespace talmora {
namespace {

using testing::ServiceFixture;
using testing::TempFolder;
using testing::testConfig;

http::Request requestFrom(std::string remote, std::string hostHeader, std::string cookie = "") {
  http::Headers h;
  if (!hostHeader.empty()) h.add("Host", hostHeader);
  if (!cookie.empty()) h.add("Cookie", cookie);
  return http::Request(nullptr, "GET", "/", std::move(h), std::move(remote));
}

TEST(Server, IsHostNeedsALoopbackPeerAndALoopbackName) {
  struct Case {
    const char* remote;
    const char* host;
    bool want;
  } cases[] = {
      {"127.0.0.1:5000", "localhost:8080", true},
      {"127.0.0.1:5000", "127.0.0.1:8080", true},
      {"127.0.0.9:5000", "LocalHost", true},
      {"127.0.0.1", "localhost", true},  // a peer without a port is taken whole
      {"[::1]:5000", "[::1]:8080", true},
      {"[::1]:5000", "::1", true},
      {"[::1]:5000", "[::1]", true},
      {"[::ffff:127.0.0.1]:5000", "localhost", true},
      {"127.0.0.1:5000", "[localhost]", true},
      {"127.0.0.1:5000", "192.168.1.20:8080", false},  // the LAN address names another computer
      {"127.0.0.1:5000", "127.0.0.2:8080", false},
      {"127.0.0.1:5000", "myhost.local", false},       // even when it resolves to loopback
      {"127.0.0.1:5000", "localhost.", false},
      {"127.0.0.1:5000", "", false},
      {"192.168.1.5:5000", "localhost:8080", false},
      {"[::ffff:10.0.0.1]:5000", "localhost", false},
      {"[fe80::1]:5000", "localhost", false},
      {"not-an-ip:5000", "localhost", false},
      {"", "localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHost(requestFrom(c.remote, c.host)), c.want) << c.remote << " Host: " << c.host;
}

TEST(Server, ClientAddrIsThePeerWithoutItsPort) {
  EXPECT_EQ(clientAddr(requestFrom("127.0.0.2:41000", "")), "127.0.0.2");
  EXPECT_EQ(clientAddr(requestFrom("[::1]:41000", "")), "::1");
  EXPECT_EQ(clientAddr(requestFrom("odd", "")), "odd");
}

TEST(Server, SessionTokenIsTheHashPrefixOfSecretAndPin) {
  EXPECT_EQ(sessionToken(testConfig("123456")), "b9c1015b1e3d1c82ab23d597c56daf41690456ad");
  EXPECT_NE(sessionToken(testConfig("123457")), sessionToken(testConfig("123456")));
  Config other = testConfig("123456");
  other.Secret += "x";
  EXPECT_NE(sessionToken(other), sessionToken(testConfig("123456")));
}

TEST(Server, AuthedTakesTheHostOrTheExactFirstCookie) {
  testing::ConfigSandbox env;
  TempFolder dir;
  auto s = newServer(dir.path, 8080, testConfig(), Env::posix(), testing::nullPlatform(Env::posix()));
  ASSERT_TRUE(s) << s.error().text;
  const std::string tok = (*s)->token();
  ASSERT_EQ(tok.size(), 40u);
  struct Case {
    std::string remote, host, cookie;
    bool want;
  } cases[] = {
      {"127.0.0.1:1", "localhost:8080", "", true},
      {"127.0.0.1:1", "192.168.1.20:8080", "", false},
      {"192.168.1.5:1", "x", "gladorvik=" + tok, true},
      {"192.168.1.5:1", "x", "other=1; gladorvik=" + tok, true},
      {"192.168.1.5:1", "x", "gladorvik=" + tok.substr(0, 39), false},
      {"192.168.1.5:1", "x", "gladorvik=" + tok + "0", false},
      {"192.168.1.5:1", "x", "gladorvik=", false},
      {"192.168.1.5:1", "x", "gladorvik=wrong; gladorvik=" + tok, false},  // only the first counts
      {"192.168.1.5:1", "x", "Gladorvik=" + tok, false},
  };
  for (const auto& c : cases) EXPECT_EQ((*s)->authed(requestFrom(c.remote, c.host, c.cookie)), c.want) << c.cookie;
}

void touchAt(const std::string& path, int64_t unixMs) {
  timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = unixMs / 1000;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// An entry's age counts from its last change (the status change time, which
// every write moves and no client can set), so the starts below move the
// clock instead of dating the entries back.
TEST(Server, NewServerCreatesItsFoldersAndDropsStaleTemporaryEntries) {
  testing::ConfigSandbox env;
  TempFolder dir;
  const int64_t day = 24LL * 3600 * 1000;
  const std::string tmp = dir.path + "/.talmora-transfer-temp";
  std::filesystem::create_directories(tmp + "/old-full");
  std::filesystem::create_directories(tmp + "/old-empty");
  for (const char* f : {"/stale", "/old-full/inner"}) std::ofstream(tmp + f) << "x";

  FaultEnv after13Days(Env::posix(), unixMs() + 13 * day);
  auto s = newServer(dir.path, 8080, testConfig(), after13Days, testing::nullPlatform(after13Days));
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ((*s)->tmp(), tmp);
  EXPECT_EQ((*s)->out(), dir.path + "/" + outboxName);
  EXPECT_TRUE(std::filesystem::is_directory((*s)->out()));
  for (const char* f : {"/stale", "/old-full/inner", "/old-empty"}) EXPECT_TRUE(std::filesystem::exists(tmp + f)) << f;
  EXPECT_EQ((*s)->pin(), "123456");
  EXPECT_EQ((*s)->token(), sessionToken(testConfig()));
  s = Error{};

  FaultEnv after15Days(Env::posix(), unixMs() + 15 * day);
  s = newServer(dir.path, 8080, testConfig(), after15Days, testing::nullPlatform(after15Days));
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_FALSE(std::filesystem::exists(tmp + "/stale"));
  EXPECT_TRUE(std::filesystem::exists(tmp + "/old-full/inner"));  // never recursive
  EXPECT_FALSE(std::filesystem::exists(tmp + "/old-empty"));
}

// A crash between setting the file's time and its rename leaves a complete
// partial file that carries the client's (old) time; it was written just
// now and must survive the next start's clean-up.
TEST(Server, CleanUpKeepsAPartialWrittenJustNowWhateverTimeItCarries) {
  testing::ConfigSandbox env;
  TempFolder dir;
  const std::string tmp = dir.path + "/.talmora-transfer-temp";
  std::filesystem::create_directories(tmp);
  const std::string part = tmp + "/0123456789abcdef0123456789abcdef.part";
  std::ofstream(part, std::ios::binary) << "every byte that arrived";
  FaultEnv now(Env::posix(), unixMs());
  touchAt(part, now.clock().nowMs() - 30LL * 24 * 3600 * 1000);

  auto s = newServer(dir.path, 8080, testConfig(), now, testing::nullPlatform(now));
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(readAll(part), "every byte that arrived");
}

// Partial files land in the temporary folder: only this user may reach it,
// and a link or a stranger's folder in its place is never used.
TEST(Server, TemporaryFolderIsARealOwnerOnlyFolderOfThisUser) {
  testing::ConfigSandbox env;
  {
    TempFolder dir;
    auto s = newServer(dir.path + "/save", 8080, testConfig(), Env::posix(), testing::nullPlatform(Env::posix()));
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(modeOf((*s)->tmp()), 0700u);
  }
  {
    TempFolder dir;  // left by an earlier run, open to everybody
    std::filesystem::create_directories(dir.path + "/.talmora-transfer-temp/sub");
    ::chmod((dir.path + "/.talmora-transfer-temp").c_str(), 0777);
    auto s = newServer(dir.path, 8080, testConfig(), Env::posix(), testing::nullPlatform(Env::posix()));
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(modeOf(dir.path + "/.talmora-transfer-temp"), 0700u);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path + "/.talmora-transfer-temp/sub"));
  }
  {
    TempFolder dir, elsewhere;  // a link planted at the folder's name
    std::filesystem::create_symlink(elsewhere.path, dir.path + "/.talmora-transfer-temp");
    auto s = newServer(dir.path, 8080, testConfig(), Env::posix(), testing::nullPlatform(Env::posix()));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text.rfind("couldn't create the service folder: ", 0), 0u) << s.error().text;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path + "/.talmora-transfer-temp"));
  }
  if (::geteuid() == 0) {
    TempFolder dir;  // somebody else's folder
    std::filesystem::create_directories(dir.path + "/.talmora-transfer-temp");
    ASSERT_EQ(::chown((dir.path + "/.talmora-transfer-temp").c_str(), 4242, 4242), 0);
    auto s = newServer(dir.path, 8080, testConfig(), Env::posix(), testing::nullPlatform(Env::posix()));
    EXPECT_FALSE(s);
  }
}

TEST(Server, NewServerReportsTheFolderItCouldNotCreate) {
  struct LangGuard {
    std::string saved = uiLang;
    ~LangGuard() { uiLang = saved; }
  } guard;
  testing::ConfigSandbox env;
  TempFolder dir;
  // A file where a folder must go fails for every user, root included.
  std::ofstream(dir.path + "/file") << "x";
  for (std::string lang : {"en", "ru"}) {
    uiLang = lang;
    auto s = newServer(dir.path + "/file", 8080, testConfig(), Env::posix(), testing::nullPlatform(Env::posix()));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text.rfind(lang == "ru" ? "не удалось создать служебную папку: " : "couldn't create the service folder: ", 0), 0u)
        << s.error().text;
  }

  std::filesystem::create_directories(dir.path + "/save");
  std::ofstream(dir.path + "/save/" + outboxName) << "x";
  uiLang = "en";
  auto s = newServer(dir.path + "/save", 8080, testConfig(), Env::posix(), testing::nullPlatform(Env::posix()));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text.rfind("couldn't create the “" + outboxName + "” folder: ", 0), 0u) << s.error().text;
  uiLang = "ru";
  s = newServer(dir.path + "/save", 8080, testConfig(), Env::posix(), testing::nullPlatform(Env::posix()));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text.rfind("не удалось создать папку «" + outboxName + "»: ", 0), 0u) << s.error().text;
}

// A settings change whose save fails is answered with the disk error and
// changes nothing: neither the file nor what the service holds, so the next
// change that is saved does not carry the failed one along.
TEST(Settings, AChangeThatCannotBeSavedIsAnsweredAndChangesNothing) {
  const struct {
    std::string route, body;
    std::string changedText;  // in the settings file once the change holds
  } cases[] = {
      {"/api/host/text/keep", R"({"on":true})", "\"keepText\": true"},
      {"/api/host/desk/config", R"({"layout":"below"})", "\"layout\": \"below\""},
  };
  const std::vector<std::string> marked = {"X-Requested-With: xtransfer", "Content-Type: application/json"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    testing::ConfigSandbox sandbox;
    FaultEnv env;
    Config cfg = testConfig();
    cfg.OneDesk = defaultDeskConfig();
    normalize(cfg.OneDesk);
    ServiceFixture fx(cfg, env);
    const std::string file = sandbox.dir.path + "/config/Talmora Transfer/config.json";

    env.add({FaultEnv::Op::rename, EIO, 1, 1, "config.json"});
    testing::RawReply r = fx.host("POST", c.route, marked, c.body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(parseJSON(r.body).value()["code"], "disk_error");
    EXPECT_FALSE(readFile(Env::posix(), file)) << "a settings file appeared";
    EXPECT_EQ(fx.host("GET", "/api/host/desk").body.find("\"layout\":\"below\""), std::string::npos);

    // Another change, saved: the failed one is not in it.
    ASSERT_EQ(fx.host("POST", "/api/host/desk/config", marked, R"({"homeKey":"Ctrl+Alt+CapsLock"})").status, 200);
    auto saved = readFile(Env::posix(), file);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("Ctrl+Alt+CapsLock"), std::string::npos);
    EXPECT_EQ(saved->find(c.changedText), std::string::npos) << *saved;

    // And the same change once the disk works holds.
    ASSERT_EQ(fx.host("POST", c.route, marked, c.body).status, 200);
    EXPECT_NE(readFile(Env::posix(), file)->find(c.changedText), std::string::npos);
  }
}

TEST(Routes, EveryAnswerCarriesTheSecurityHeaders) {
  testing::ConfigSandbox env;
  ServiceFixture f;
  ASSERT_TRUE(f.server);
  auto check = [](const testing::RawReply& r, const std::string& what) {
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY") << what;
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer") << what;
    EXPECT_EQ(r.header("Cache-Control"), "no-store") << what;
  };
  check(f.remote("GET", "/"), "page");
  check(f.remote("GET", "/nothing/here"), "404");
  check(f.remote("GET", "/api/login"), "guard refusal");
  check(f.remote("GET", "/api/hello"), "json");
}

TEST(Routes, PageAnswersOnlyTheRootWithItsPolicy) {
  testing::ConfigSandbox env;
  ServiceFixture f;
  ASSERT_TRUE(f.server);
  for (std::string method : {"GET", "POST", "DELETE"}) {
    auto r = f.remote(method, "/?x=1");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "font-src data:; frame-ancestors 'none'");
    EXPECT_EQ(r.body, std::string(indexPage()));
  }
  for (std::string path : {"/anything", "/index.html", "//", "/api", "/api/hello/x"}) {
    auto r = f.remote("GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(r.header("Content-Security-Policy"), "") << path;
  }
}

TEST(Routes, HelloNamesTheProgramAndItsVersion) {
  testing::ConfigSandbox env;
  ServiceFixture f;
  ASSERT_TRUE(f.server);
  auto r = f.remote("GET", "/api/hello");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, "{\"app\":\"talmora-transfer\",\"v\":\"" + std::string(kVersion) + "\"}\n");
}

TEST(Routes, PostGuardWantsPostAndTheExactMarker) {
  testing::ConfigSandbox env;
  ServiceFixture f;
  ASSERT_TRUE(f.server);
  struct Case {
    std::string method;
    std::vector<std::string> headers;
  } refused[] = {
      {"GET", {"X-Requested-With: xtransfer"}},
      {"PUT", {"X-Requested-With: xtransfer"}},
      {"POST", {}},
      {"POST", {"X-Requested-With: XMLHttpRequest"}},
      {"POST", {"X-Requested-With: XTRANSFER"}},
      {"POST", {"X-Requested-With: xtransfer2"}},
  };
  for (const auto& c : refused) {
    auto r = f.remote(c.method, "/api/login", c.headers, "{\"pin\":\"123456\"}");
    EXPECT_EQ(r.status, 403) << c.method;
    auto body = parseJSON(r.body);
    ASSERT_TRUE(body) << r.body;
    EXPECT_EQ((*body)["code"], "bad_request");
    EXPECT_EQ((*body)["args"], json::array());
  }
  EXPECT_TRUE(f.server->lockedFor("127.0.0.1") <= std::chrono::steady_clock::duration::zero());
  auto ok = f.remote("POST", "/api/login", {"X-Requested-With: xtransfer"}, "{\"pin\":\"123456\"}");
  EXPECT_EQ(ok.status, 200);
}

TEST(Routes, AuthAndHostOnlyGuardsRefuseWithTheirKeys) {
  testing::ConfigSandbox env;
  ServiceFixture f;
  ASSERT_TRUE(f.server);
  int calls = 0;
  auto count = [&](http::Request&, http::Response& res) {
    ++calls;
    res.send(200, "text/plain", "ok");
  };
  // The guards compose the same way as in the route table.
  auto guarded = auth(f.server->login(), count);
  auto hostGuarded = hostOnly(count);
  auto l = http::Listener::open("127.0.0.1", 0);
  ASSERT_TRUE(l);
  int port = (*l)->port();
  http::Router router;
  router.exact("/a", guarded);
  router.exact("/h", hostGuarded);
  http::Server srv(std::move(*l), router.handler());
  std::thread t([&] { (void)srv.serve(); });
  const std::string remoteHost = "Host: 127.0.0.2:" + std::to_string(port);
  auto a1 = testing::rawRequest(port, "GET", "/a", {remoteHost, "X-Lang: ru"});
  auto a2 = testing::rawRequest(port, "GET", "/a", {remoteHost, "Cookie: gladorvik=" + f.server->token()});
  auto a3 = testing::rawRequest(port, "GET", "/a", {"Host: localhost"});
  auto h1 = testing::rawRequest(port, "GET", "/h", {remoteHost, "Cookie: gladorvik=" + f.server->token()});
  auto h2 = testing::rawRequest(port, "GET", "/h", {"Host: 127.0.0.1:" + std::to_string(port)});
  srv.stop();
  t.join();
  EXPECT_EQ(a1.status, 401);
  EXPECT_EQ(a1.body, "{\"error\":\"Нужен PIN-код\",\"code\":\"pin_required\",\"args\":[]}\n");
  EXPECT_EQ(a2.status, 200);
  EXPECT_EQ(a3.status, 200);
  EXPECT_EQ(h1.status, 403);  // a session is not the host
  EXPECT_EQ(h1.body, "{\"error\":\"Available only on this computer\",\"code\":\"host_only\",\"args\":[]}\n");
  EXPECT_EQ(h2.status, 200);
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace talmora
