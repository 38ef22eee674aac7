#include "talmora/service/text/text_http.h"
#include "talmora/service/text/text_service.h"
#include "talmora/testing/fault_env.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "service_fixture.h"
#include "talmora/app/console.h"
#include "talmora/http/server.h"
#include "talmora/util/fs.h"

namespace talmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RawReply;

// Local times in these tests are UTC.
struct UtcZone {
  UtcZone() {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
};

TEST(TextFileName, MakesTheWishedNameSafeWithTxt) {
  UtcZone utc;
  const int64_t at = 1741338341000;  // 2025-03-07 09:05:41 UTC
  struct Case {
    std::string wished, lang, want;
  } cases[] = {
      {"notes", "en", "notes.txt"},
      {"notes.TXT", "en", "notes.txt"},
      {"notes.txt.txt", "en", "notes.txt.txt"},
      {"../../x", "en", "x.txt"},
      {"a\\b\\report", "en", "report.txt"},
      {"  ..  .hidden. . ", "en", "hidden.txt"},
      {"list.md", "en", "list.md.txt"},
      {"", "en", "Text 2025-03-07 09-05-41.txt"},
      {" . . .. ", "en", "Text 2025-03-07 09-05-41.txt"},
      {".txt", "en", "txt.txt"},
      {"dir/", "ru", "Текст 2025-03-07 09-05-41.txt"},
      {"bad\xFF\xFEname", "en", "bad_name.txt"},
      {std::string(130, 'a'), "en", std::string(120, 'a') + ".txt"},
      {std::string(130, '\xD0') + "", "en", "_.txt"},
  };
  for (auto& c : cases) EXPECT_EQ(textFileName(c.wished, at, c.lang), c.want) << c.wished;
  // 120 characters, not bytes.
  std::string cyr;
  for (int i = 0; i < 130; ++i) cyr += "ж";
  std::string got = textFileName(cyr, at, "en");
  EXPECT_EQ(utf8Count(got), 124u);
}

TEST(TextFileName, NeverLeavesASeparatorOrControlCharacter) {
  for (const std::string& wished : std::vector<std::string>{"a/b\\c", "x\ny", "..\\..\\..", "a:b*c?d", std::string("nul\0x", 5)}) {
    std::string got = textFileName(wished, 0, "en");
    EXPECT_EQ(got.find('/'), std::string::npos) << wished;
    EXPECT_EQ(got.find('\\'), std::string::npos) << wished;
    for (unsigned char c : got) EXPECT_GE(c, 0x20) << wished;
    EXPECT_EQ(got.substr(got.size() - 4), ".txt");
  }
}

TEST(TextLineEndings, EveryLineEndsWithCrLfAndLoneCrStays) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"a", "a"},
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"a\rb", "a\rb"},
      {"a\r\r\nb\n\n", "a\r\r\nb\r\n\r\n"},
      {"\n\r", "\r\n\r"},
  };
  for (auto& c : cases) EXPECT_EQ(crlfText(c.in), c.want);
}

// The long-poll on its own, over the real HTTP layer, with short waits.
struct WaitRig {
  SharedText st;
  testing::LoopbackServer srv;
  int port;

  explicit WaitRig(std::chrono::milliseconds timeout)
      : srv([this, timeout](http::Request& req, http::Response& res) {
          int64_t seq = std::stoll(req.query("seq").value_or("0"));
          waitForText(st, req, seq, req.query("e").value_or(""), timeout);
          res.send(200, "text/plain", std::to_string(st.seq()));
        }),
        port(srv.port) {}
  std::string target() const { return "/?seq=" + std::to_string(st.seq()) + "&e=" + st.epoch(); }
  void waitFor(int n) const {
    for (int i = 0; i < 2000 && st.waiters() != n; ++i) std::this_thread::sleep_for(5ms);
  }
};

TEST(TextLongPoll, ATimeoutAnswersWithTheSameState) {
  WaitRig rig(150ms);
  auto r = testing::rawRequest(rig.port, "GET", rig.target(), {"Host: x"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "0");
  EXPECT_EQ(rig.st.waiters(), 0);
}

// A socket that sent a long-poll request and has not read the answer.
struct OpenPoll {
  int fd = -1;
  // extra: more header lines, each ending in CR LF.
  OpenPoll(int port, const std::string& target, const std::string& extra = "") {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ~OpenPoll() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool answered(int timeoutMs) const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
  }
};

TEST(TextLongPoll, AClientThatHangsUpFreesItsSlotAtOnce) {
  WaitRig rig(60s);
  std::vector<std::unique_ptr<OpenPoll>> polls;
  for (int i = 0; i < kTextMaxWaiters; ++i) polls.push_back(std::make_unique<OpenPoll>(rig.port, rig.target()));
  rig.waitFor(kTextMaxWaiters);
  ASSERT_EQ(rig.st.waiters(), kTextMaxWaiters);
  // The 65th is answered at once.
  auto extra = testing::rawRequest(rig.port, "GET", rig.target(), {"Host: x"});
  EXPECT_EQ(extra.status, 200);

  for (auto& p : polls) p->close();
  rig.waitFor(0);
  EXPECT_EQ(rig.st.waiters(), 0) << "waiters must not outlive their clients";
}

TEST(TextLongPoll, EveryWaiterRegisteredBeforeAChangeIsWoken) {
  WaitRig rig(60s);
  for (int round = 0; round < 3; ++round) {
    std::string target = rig.target();
    std::vector<std::unique_ptr<OpenPoll>> polls;
    for (int i = 0; i < kTextMaxWaiters; ++i) polls.push_back(std::make_unique<OpenPoll>(rig.port, target));
    rig.waitFor(kTextMaxWaiters);
    ASSERT_EQ(rig.st.waiters(), kTextMaxWaiters);
    for (auto& p : polls) EXPECT_FALSE(p->answered(0));
    auto r = rig.st.set("v" + std::to_string(round), rig.st.rev(), rig.st.epoch(), "a", "", "");
    ASSERT_FALSE(r.conflict());
    int woken = 0;
    for (auto& p : polls) woken += p->answered(10000);
    EXPECT_EQ(woken, kTextMaxWaiters) << "round " << round;
    rig.waitFor(0);
  }
}

TEST(TextLongPoll, AClientBehindOrOnAnotherRunIsAnsweredAtOnce) {
  WaitRig rig(60s);
  rig.st.set("x", 0, rig.st.epoch(), "a", "", "");
  for (const std::string& target : std::vector<std::string>{"/?seq=0&e=" + rig.st.epoch(), "/?seq=1&e=0123456789abcdef", "/?seq=1"}) {
    auto r = testing::rawRequest(rig.port, "GET", target, {"Host: x"});
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "1");
  }
}

// The routes through the whole service ------------------------------------

// Points HOME and XDG_CONFIG_HOME at a folder; puts them back afterwards.
struct SettingsHome {
  testing::TempFolder home;
  std::optional<std::string> oldHome, oldXdg;
  SettingsHome() {
    if (const char* h = std::getenv("HOME")) oldHome = h;
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) oldXdg = x;
    ::setenv("HOME", home.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path + "/config").c_str(), 1);
  }
  ~SettingsHome() {
    oldHome ? (void)::setenv("HOME", oldHome->c_str(), 1) : (void)::unsetenv("HOME");
    oldXdg ? (void)::setenv("XDG_CONFIG_HOME", oldXdg->c_str(), 1) : (void)::unsetenv("XDG_CONFIG_HOME");
  }
};

// The service with its settings and data folder inside the test's folder.
struct TextRig {
  SettingsHome settings;
  testing::ServiceFixture svc;
  std::string cookie;

  TextRig() { logIn(); }
  explicit TextRig(FaultEnv& env) : svc(testing::testConfig(), env) { logIn(); }
  void logIn() {
    auto r = svc.login("123456");
    std::string sc = r.header("Set-Cookie");
    cookie = "Cookie: " + sc.substr(0, sc.find(';'));
  }
  std::string dataDir() const { return settings.home.path + "/config/Talmora Transfer"; }
  std::string saveDir() const { return svc.folder.path + "/save"; }
  SharedText& txt() { return svc.server->text().pad(); }

  RawReply set(const json& body, const std::string& source = "127.0.0.1") {
    return svc.remote("POST", "/api/text/set", {"X-Requested-With: xtransfer", cookie}, body.dump(), source);
  }
  RawReply setRaw(const std::string& body) {
    return svc.remote("POST", "/api/text/set", {"X-Requested-With: xtransfer", cookie}, body);
  }
  RawReply post(const std::string& path, const std::string& body) {
    return svc.remote("POST", path, {"X-Requested-With: xtransfer", cookie}, body);
  }
  RawReply hostPost(const std::string& path, const std::string& body) {
    return svc.host("POST", path, {"X-Requested-With: xtransfer"}, body);
  }
  json current(const std::string& text) {
    return {{"text", text}, {"base", txt().rev()}, {"epoch", txt().epoch()}, {"cid", "me"}};
  }
};

json bodyOf(const RawReply& r) { return json::parse(r.body, nullptr, false); }

TEST(TextSetRoute, AnswersEachRefusalWithItsStatusAndKey) {
  TextRig t;
  ASSERT_EQ(t.set(t.current("seed")).status, 200);
  std::string big(2'000'000, 'x');
  struct Case {
    std::string name, body;
    int status;
    std::string code;
  } cases[] = {
      {"not json", "{text", 400, "bad_request"},
      {"array", "[1]", 400, "bad_request"},
      {"text not a string", R"({"text":5})", 400, "bad_request"},
      {"base not a number", R"({"text":"a","base":"1"})", 400, "bad_request"},
      {"fractional base", R"({"text":"a","base":1.5})", 400, "bad_request"},
      {"2 MB body", R"({"text":")" + big + "\"}", 413, "text_too_big"},
      {"300000-byte text", R"({"text":")" + std::string(300000, 'y') + "\"}", 413, "text_too_big"},
      {"repair pushes it over", R"({"text":")" + std::string(kTextMax - 2, 'y') + "\xFF\"}", 413, "text_too_big"},
      {"stale base", R"({"text":"new","base":0,"epoch":")" + t.txt().epoch() + "\"}", 409, "text_conflict"},
      {"old epoch", R"({"text":"new","base":1,"epoch":"0123456789abcdef"})", 409, "text_conflict"},
      {"unknown history ID", R"({"restore":"3","base":1,"epoch":")" + t.txt().epoch() + "\"}", 404, "text_no_hist"},
  };
  for (auto& c : cases) {
    auto r = t.setRaw(c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    json b = bodyOf(r);
    EXPECT_EQ(b.value("code", ""), c.code) << c.name;
    EXPECT_TRUE(b["args"].is_array()) << c.name;
    if (c.status == 413) {
      EXPECT_EQ(b["args"], json::array({"256"})) << c.name;
    }
    if (c.status == 409 || c.status == 404) {
      EXPECT_EQ(b["args"], json::array()) << c.name;
      EXPECT_EQ(b["state"]["text"], "seed") << c.name;
      EXPECT_EQ(b["state"]["rev"], 1) << c.name;
    }
  }
  EXPECT_EQ(t.txt().text(), "seed");
  EXPECT_EQ(t.txt().seq(), 1);
}

TEST(TextSetRoute, AcceptsTheLargestTextAndCleansNulAndBadBytes) {
  TextRig t;
  std::string largest(kTextMax, 'z');
  auto r = t.set(t.current(largest));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(t.txt().text().size(), kTextMax);

  json b = t.current("");
  std::string raw = R"({"text":"a\u0000b)" "\xC3" R"(c","base":)" + std::to_string(t.txt().rev()) +
                    R"(,"epoch":")" + t.txt().epoch() + R"(","cid":"ab-cd_12"})";
  r = t.setRaw(raw);
  ASSERT_EQ(r.status, 200);
  json s = bodyOf(r);
  EXPECT_EQ(s["text"], "ab\xEF\xBF\xBD" "c");
  EXPECT_EQ(s["cid"], "abcd12");
  EXPECT_EQ(s["from"], "127.0.0.1");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
}

TEST(TextSetRoute, TwoPagesOnTheSameRevisionConflictOnTheSecond) {
  TextRig t;
  for (int i = 0; i < 7; ++i) ASSERT_EQ(t.set(t.current("v" + std::to_string(i))).status, 200);
  json first = t.current("from page one"), second = t.current("from page two");
  ASSERT_EQ(first["base"], 7);
  auto a = t.set(first);
  auto b = t.set(second);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(bodyOf(a)["rev"], 8);
  EXPECT_EQ(b.status, 409);
  EXPECT_EQ(bodyOf(b)["state"]["text"], "from page one");
  EXPECT_EQ(bodyOf(b)["state"]["rev"], 8);
}

TEST(TextRoutes, GuardsComeBeforeTheHandlers) {
  TextRig t;
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    bool host;
    int status;
    std::string code;
  } cases[] = {
      {"GET", "/api/text", {}, false, 401, "pin_required"},
      {"POST", "/api/text", {t.cookie}, false, 405, "bad_request"},
      {"HEAD", "/api/text", {t.cookie}, false, 405, ""},
      {"GET", "/api/text/set", {t.cookie}, false, 403, "bad_request"},
      {"POST", "/api/text/set", {t.cookie}, false, 403, "bad_request"},
      {"POST", "/api/text/set", {"X-Requested-With: xtransfer"}, false, 401, "pin_required"},
      {"POST", "/api/text/save", {"X-Requested-With: xtransfer"}, false, 401, "pin_required"},
      {"POST", "/api/text/history/clear", {"X-Requested-With: xtransfer"}, false, 401, "pin_required"},
      {"POST", "/api/host/text/keep", {"X-Requested-With: xtransfer", t.cookie}, false, 403, "host_only"},
      {"GET", "/api/text", {}, true, 200, ""},
  };
  for (auto& c : cases) {
    auto r = c.host ? t.svc.host(c.method, c.path, c.headers) : t.svc.remote(c.method, c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    if (!c.code.empty()) {
      EXPECT_EQ(bodyOf(r).value("code", ""), c.code) << c.method << " " << c.path;
    }
  }
}

TEST(TextRoutes, AuthorIsTheDeviceAndAddressOrTheHostName) {
  TextRig t;
  auto r = t.svc.remote("POST", "/api/text/set",
                        {"X-Requested-With: xtransfer", t.cookie,
                         "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)"},
                        t.current("from the mac").dump());
  EXPECT_EQ(bodyOf(r)["from"], "Mac · 127.0.0.1");
  r = t.svc.host("POST", "/api/text/set", {"X-Requested-With: xtransfer"}, t.current("from the host").dump());
  EXPECT_EQ(bodyOf(r)["from"], t.svc.server->hostname().empty() ? "Linux" : t.svc.server->hostname());
}

TEST(TextRoutes, OneBucketPerClientIsSharedBySavesChangesAndClearing) {
  TextRig t;
  ASSERT_EQ(t.set(t.current("something")).status, 200);  // 29 tokens left
  for (int i = 0; i < 9; ++i) ASSERT_EQ(t.post("/api/text/save", "{}").status, 200) << i;  // 2 left
  EXPECT_EQ(t.post("/api/text/save", "{}").status, 429);
  EXPECT_EQ(t.post("/api/text/history/clear", "").status, 200);  // 1 left
  EXPECT_EQ(t.set(t.current("more")).status, 200);               // 0 left
  auto refused = t.set(t.current("again"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(bodyOf(refused)["code"], "text_rate");
  EXPECT_EQ(t.post("/api/text/history/clear", "").status, 429);
  EXPECT_EQ(t.txt().text(), "more");
  // The host console has a bucket of its own.
  EXPECT_EQ(t.svc.host("POST", "/api/text/set", {"X-Requested-With: xtransfer"}, t.current("host").dump()).status, 200);
  t.svc.clock.advance(100ms);
  EXPECT_EQ(t.set(t.current("after a pause")).status, 200);
  EXPECT_EQ(t.set(t.current("too soon")).status, 429);
}

TEST(TextRoutes, TenSavesUseUpTheBucketAndATenthOfASecondAllowsOneChange) {
  TextRig t;
  ASSERT_EQ(t.svc.host("POST", "/api/text/set", {"X-Requested-With: xtransfer"}, t.current("to save").dump()).status,
            200);
  const std::string from = "127.0.0.3";
  auto save = [&] {
    return t.svc.remote("POST", "/api/text/save", {"X-Requested-With: xtransfer", t.cookie}, "{}", from);
  };
  for (int i = 0; i < 10; ++i) ASSERT_EQ(save().status, 200) << i;
  EXPECT_EQ(save().status, 429);
  EXPECT_EQ(t.set(t.current("changed"), from).status, 429);
  t.svc.clock.advance(100ms);
  EXPECT_EQ(t.set(t.current("changed"), from).status, 200);
}

TEST(TextRoutes, HistoryClearingEmptiesTheHistoryAndWakesWaiters) {
  TextRig t;
  ASSERT_EQ(t.set(t.current("first version")).status, 200);
  t.svc.clock.advance(3s);
  ASSERT_EQ(t.set(t.current("zz")).status, 200);
  ASSERT_EQ(t.txt().history().size(), 1u);
  int64_t seq = t.txt().seq();
  auto r = t.post("/api/text/history/clear", "ignored body");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(bodyOf(r)["hist"], json::array());
  EXPECT_EQ(bodyOf(r)["seq"], seq + 1);
  r = t.post("/api/text/history/clear", "");
  EXPECT_EQ(bodyOf(r)["seq"], seq + 1) << "nothing to clear: no change";
}

// A kept text whose new copy cannot be put in place stays as it was, and
// the half-done copy does not stay beside it.
TEST(TextKeepRoute, AFailingRenameKeepsTheTextWrittenLast) {
  FaultEnv env;
  TextRig t(env);
  std::string file = t.dataDir() + "/text.json";
  ASSERT_EQ(t.set(t.current("first")).status, 200);
  ASSERT_EQ(t.hostPost("/api/host/text/keep", R"({"on":true})").status, 200);
  ASSERT_NE(readFile(Env::posix(), file)->find("first"), std::string::npos);

  env.add({FaultEnv::Op::rename, EIO, 1, FaultEnv::kForever, "text.json"});
  ASSERT_EQ(t.set(t.current("second")).status, 200);
  EXPECT_EQ(t.txt().text(), "second");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(readFile(Env::posix(), file)->find("first"), std::string::npos);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_FALSE(env.paths(FaultEnv::Op::rename).empty());

  env.clearRules();
  ASSERT_EQ(t.set(t.current("third")).status, 200);
  EXPECT_NE(readFile(Env::posix(), file)->find("third"), std::string::npos);
}

TEST(TextKeepRoute, WritesOrDeletesTheFileAndTheSetting) {
  TextRig t;
  std::string file = t.dataDir() + "/text.json";
  ASSERT_EQ(t.set(t.current("keep me")).status, 200);
  EXPECT_FALSE(fs::exists(file));

  auto r = t.hostPost("/api/host/text/keep", R"({"on":true})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(bodyOf(r)["keep"], true);
  ASSERT_TRUE(fs::exists(file));
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto cfgText = readFile(Env::posix(), t.dataDir() + "/config.json");
  ASSERT_TRUE(cfgText.ok());
  EXPECT_EQ(json::parse(*cfgText)["keepText"], true);

  // A change is written through; an emptied pad removes the file.
  ASSERT_EQ(t.set(t.current("changed")).status, 200);
  EXPECT_NE(readFile(Env::posix(), file)->find("changed"), std::string::npos);
  ASSERT_EQ(t.set(t.current("")).status, 200);
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(t.set(t.current("back")).status, 200);
  EXPECT_TRUE(fs::exists(file));

  r = t.hostPost("/api/host/text/keep", R"({"on":false})");
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(json::parse(*readFile(Env::posix(), t.dataDir() + "/config.json")).value("keepText", false), false);

  for (const std::string& bad : std::vector<std::string>{"", "{", R"({"on":"yes"})", R"({"on":1})", std::string(5000, ' ') + "{}"})
    EXPECT_EQ(t.hostPost("/api/host/text/keep", bad).status, 400) << bad;
}

TEST(TextSaveRoute, SavesWithCrLfUnderAFreeNameAndReportsIt) {
  UtcZone utc;
  TextRig t;
  EXPECT_EQ(bodyOf(t.post("/api/text/save", "{}"))["code"], "text_empty");
  ASSERT_EQ(t.set(t.current("line one\nline two\r\nend\r")).status, 200);

  auto r = t.post("/api/text/save", R"({"name":"notes.TXT"})");
  ASSERT_EQ(r.status, 200);
  json b = bodyOf(r);
  EXPECT_EQ(b, json({{"ok", true}, {"name", "notes.txt"}, {"dir", t.saveDir()}}));
  EXPECT_EQ(*readFile(Env::posix(), t.saveDir() + "/notes.txt"), "line one\r\nline two\r\nend\r");
  struct stat st {};
  ::lstat((t.saveDir() + "/notes.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

  // Each save a second later: the bucket refills and activity times differ.
  auto save = [&](const std::string& body) {
    t.svc.clock.advance(1s);
    return bodyOf(t.post("/api/text/save", body));
  };
  EXPECT_EQ(save(R"({"name":"notes.txt"})")["name"], "notes (1).txt");
  EXPECT_EQ(save(R"({"name":"../../x"})")["name"], "x.txt");
  // Both default names fall in the same second.
  std::string first = save(R"({})")["name"];
  std::string second = bodyOf(t.post("/api/text/save", R"({"name":" .. . "})"))["name"];
  EXPECT_EQ(first.rfind("Text ", 0), 0u);
  EXPECT_EQ(second, first.substr(0, first.size() - 4) + " (1).txt");
  // The default name is in the language of the page that saves it.
  t.svc.clock.advance(1s);
  auto ru = t.svc.remote("POST", "/api/text/save", {"X-Requested-With: xtransfer", t.cookie, "X-Lang: ru"}, "{}");
  EXPECT_EQ(bodyOf(ru)["name"].get<std::string>().rfind("Текст ", 0), 0u) << ru.body;
  EXPECT_FALSE(fs::exists(t.saveDir() + "/../x.txt"));

  // A link in the way is not followed.
  fs::create_symlink("/nonexistent-target", t.saveDir() + "/link.txt");
  EXPECT_EQ(save(R"({"name":"link"})")["name"], "link (1).txt");
  EXPECT_FALSE(fs::exists("/nonexistent-target"));

  auto act = t.svc.host("GET", "/api/host/activity");
  json items = bodyOf(act)["items"];
  ASSERT_GE(items.size(), 1u);
  EXPECT_EQ(items[0]["name"], "link (1).txt");
  EXPECT_EQ(items[0]["done"], true);
  EXPECT_EQ(items[0]["size"], 24);
  EXPECT_EQ(items[0]["got"], 24);
  EXPECT_EQ(items[0]["from"], "127.0.0.1");
  EXPECT_EQ(bodyOf(act)["total"], 0);

  for (const std::string& bad : std::vector<std::string>{"", "[]", R"({"name":5})", std::string(5000, ' ') + "{}"})
    EXPECT_EQ(save(bad)["code"], "bad_request") << bad;
}

TEST(TextSaveRoute, AFailedSaveAnswers507AndLeavesNoFile) {
  TextRig t;
  ASSERT_EQ(t.set(t.current("text")).status, 200);
  // The save folder turned into a plain file: nothing can be created in it.
  fs::rename(t.saveDir(), t.saveDir() + ".moved");
  std::ofstream(t.saveDir()) << "not a folder";
  auto r = t.post("/api/text/save", R"({"name":"n"})");
  EXPECT_EQ(r.status, 507);
  json b = bodyOf(r);
  EXPECT_EQ(b["code"], "save_failed");
  ASSERT_EQ(b["args"].size(), 1u);
  EXPECT_FALSE(b["args"][0].get<std::string>().empty());
  EXPECT_EQ(b["error"], "Couldn't save the file: " + b["args"][0].get<std::string>());
  fs::remove(t.saveDir());
  fs::rename(t.saveDir() + ".moved", t.saveDir());
}

// Linux takes 255 bytes per name: a wished name of 120 four-byte characters
// is cut on a character boundary, and so is its numbered twin.
TEST(TextSaveRoute, LongWishedNamesFitWhatLinuxTakes) {
  TextRig t;
  ASSERT_EQ(t.set(t.current("text")).status, 200);
  while (consoleLines.tryPop()) {
  }
  std::string emoji = "\xF0\x9F\x98\x80", wished;
  for (int i = 0; i < 120; ++i) wished += emoji;
  std::string want;
  for (int i = 0; i < 62; ++i) want += emoji;
  std::string body = json({{"name", wished}}).dump();

  json first = bodyOf(t.post("/api/text/save", body));
  EXPECT_EQ(first["name"], want + ".txt");
  t.svc.clock.advance(1s);
  json second = bodyOf(t.post("/api/text/save", body));
  EXPECT_EQ(second["name"], want.substr(0, 61 * 4) + " (1).txt");  // 252 bytes
  for (const json& b : {first, second}) {
    std::string name = b["name"];
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(*readFile(Env::posix(), t.saveDir() + "/" + name), "text");
  }

  // A name that would turn its console line around is shown escaped there
  // and saved as sent.
  t.svc.clock.advance(1s);
  json rlo = bodyOf(t.post("/api/text/save", json({{"name", "\u202Etxt.exe"}}).dump()));
  EXPECT_EQ(rlo["name"], "\u202Etxt.exe.txt");
  EXPECT_TRUE(fs::exists(t.saveDir() + "/\u202Etxt.exe.txt"));
  std::optional<std::string> line;
  while (auto l = consoleLines.tryPop()) line = l;
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "  Text saved to a file: \\u202Etxt.exe.txt  (4 B)");
}

TEST(TextGetRoute, LongPollsAndAnswersAtOnceWhenBehind) {
  TextRig t;
  ASSERT_EQ(t.set(t.current("one")).status, 200);
  std::string e = t.txt().epoch();
  // Behind, on another run, or without wait: at once.
  for (const std::string& q : std::vector<std::string>{"?wait=1&seq=0&e=" + e, "?wait=1&seq=1&e=ffffffffffffffff", "?seq=1&e=" + e,
                        "?wait=1&seq=x&e=" + e}) {
    auto r = t.svc.remote("GET", "/api/text" + q, {t.cookie});
    EXPECT_EQ(r.status, 200) << q;
    EXPECT_EQ(bodyOf(r)["seq"], 1) << q;
  }
  RawReply waited;
  std::thread w([&] { waited = t.svc.remote("GET", "/api/text?wait=1&seq=1&e=" + e, {t.cookie}); });
  for (int i = 0; i < 2000 && t.txt().waiters() != 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(t.txt().waiters(), 1);
  ASSERT_EQ(t.set(t.current("two")).status, 200);
  w.join();
  EXPECT_EQ(waited.status, 200);
  EXPECT_EQ(bodyOf(waited)["text"], "two");
  EXPECT_EQ(bodyOf(waited)["seq"], 2);
}

// Every slot taken, as the server itself reports it: the 65th poll is
// answered at once and unchanged, and one change wakes all 64.
TEST(TextGetRoute, AChangeWakesAllSixtyFourWaitersAndTheNextOneIsAnsweredAtOnce) {
  TextRig t;
  ASSERT_EQ(t.set(t.current("one")).status, 200);
  const std::string poll = "/api/text?wait=1&seq=1&e=" + t.txt().epoch();
  std::vector<RawReply> waited(kTextMaxWaiters);
  std::vector<std::thread> ws;
  for (int i = 0; i < kTextMaxWaiters; ++i)
    ws.emplace_back([&, i] { waited[i] = t.svc.remote("GET", poll, {t.cookie}); });
  for (int i = 0; i < 4000 && t.txt().waiters() != kTextMaxWaiters; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(t.txt().waiters(), kTextMaxWaiters);

  auto extra = t.svc.remote("GET", poll, {t.cookie});
  EXPECT_EQ(extra.status, 200);
  EXPECT_EQ(bodyOf(extra)["seq"], 1) << "the 65th is answered at once, unchanged";
  EXPECT_EQ(t.txt().waiters(), kTextMaxWaiters);

  ASSERT_EQ(t.set(t.current("wake")).status, 200);
  for (auto& w : ws) w.join();
  for (const RawReply& r : waited) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(bodyOf(r)["seq"], 2);
    EXPECT_EQ(bodyOf(r)["text"], "wake");
  }
  EXPECT_EQ(t.txt().waiters(), 0);
}

// Clients that hang up give their slots back at once, long before their
// wait is over, as the server's own count of waiters shows.
TEST(TextGetRoute, WaitersWhoseClientsHangUpFreeTheirSlotsAtOnce) {
  TextRig t;
  ASSERT_EQ(t.set(t.current("one")).status, 200);
  const std::string poll = "/api/text?wait=1&seq=1&e=" + t.txt().epoch();
  auto waitForWaiters = [&](int n) {
    for (int i = 0; i < 4000 && t.txt().waiters() != n; ++i) std::this_thread::sleep_for(5ms);
    return t.txt().waiters();
  };
  {
    std::vector<std::unique_ptr<OpenPoll>> gone;
    for (int i = 0; i < kTextMaxWaiters; ++i) gone.push_back(std::make_unique<OpenPoll>(t.svc.port, poll, t.cookie + "\r\n"));
    ASSERT_EQ(waitForWaiters(kTextMaxWaiters), kTextMaxWaiters);
  }  // all of them hang up here
  ASSERT_EQ(waitForWaiters(0), 0) << "slots of closed clients were not freed";

  std::vector<RawReply> waited(kTextMaxWaiters);
  std::vector<std::thread> ws;
  for (int i = 0; i < kTextMaxWaiters; ++i)
    ws.emplace_back([&, i] { waited[i] = t.svc.remote("GET", poll, {t.cookie}); });
  ASSERT_EQ(waitForWaiters(kTextMaxWaiters), kTextMaxWaiters);
  ASSERT_EQ(t.set(t.current("after hang-ups")).status, 200);
  for (auto& w : ws) w.join();
  for (const RawReply& r : waited) EXPECT_EQ(bodyOf(r)["seq"], 2);
}

}  // namespace
}  // namespace talmora
