// The web service core over real HTTP: guards, error bodies and their
// languages, the page, the presence probe, login and lock-out. One program
// serves every case; cases that log in use their own client address.
#include <gtest/gtest.h>

#include "harness.h"

namespace talmora::itest {
namespace {

class Http : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    box_ = new Sandbox();
    prog_ = Program::start(*box_).release();
  }
  static void TearDownTestSuite() {
    delete prog_;
    delete box_;
    prog_ = nullptr;
    box_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(prog_) << "the program did not start"; }

  static Client remote(std::string source = "") { return Client(prog_->port(), Client::Kind::remote, std::move(source)); }
  static Client host() { return Client(prog_->port(), Client::Kind::host); }

  static Sandbox* box_;
  static Program* prog_;
};
Sandbox* Http::box_ = nullptr;
Program* Http::prog_ = nullptr;

void expectError(const Reply& r, long status, const std::string& code, const std::string& text) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  auto v = r.json();
  ASSERT_TRUE(v.is_object()) << r.body;
  EXPECT_EQ(v["code"], code);
  EXPECT_EQ(v["error"], text);
  EXPECT_TRUE(v["args"].is_array());
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

TEST_F(Http, GuardsRefuseInTheirOrder) {
  Client c = remote();
  // Wrong method or no marker: the post guard answers first.
  expectError(c.get("/api/login"), 403, "bad_request", "Invalid request");
  expectError(c.get("/api/plan"), 403, "bad_request", "Invalid request");
  Call noMarker;
  noMarker.method = "POST";
  noMarker.path = "/api/plan";
  noMarker.body = "{}";
  expectError(c.request(noMarker), 403, "bad_request", "Invalid request");
  // With the marker but no session: the auth guard.
  expectError(c.post("/api/plan", "{}"), 401, "pin_required", "PIN required");
  // Host-only routes refuse other computers, after the post guard.
  expectError(c.get("/api/host/activity"), 403, "host_only", "Available only on this computer");
  expectError(c.post("/api/host/plan", "{}"), 403, "host_only", "Available only on this computer");
  expectError(c.get("/api/host/plan"), 403, "bad_request", "Invalid request");
  // 127.0.0.1 with a name other than a loopback one is not the host either.
  Call lanName;
  lanName.path = "/api/host/activity";
  lanName.hostHeader = "192.168.1.20:" + std::to_string(prog_->port());
  expectError(host().request(lanName), 403, "host_only", "Available only on this computer");
  EXPECT_EQ(host().get("/api/host/activity").status, 200);
}

TEST_F(Http, ErrorTextsFollowTheRequestLanguage) {
  Client c = remote();
  struct Case {
    std::string path;
    std::vector<std::string> headers;
    std::string text;
  } cases[] = {
      {"/api/plan", {}, "Invalid request"},  // no hint: the console language
      {"/api/plan", {"Accept-Language: ru-RU,ru;q=0.9"}, "Неверный запрос"},
      {"/api/plan", {"Accept-Language: uk-UA,en;q=0.8"}, "Неверный запрос"},
      {"/api/plan", {"Accept-Language: en-GB,ru;q=0.9"}, "Invalid request"},
      {"/api/plan", {"X-Lang: en", "Accept-Language: ru-RU"}, "Invalid request"},
      {"/api/plan", {"X-Lang: de", "Accept-Language: ru"}, "Неверный запрос"},
      {"/api/plan?lang=ru", {}, "Неверный запрос"},
      {"/api/plan?lang=ru", {"X-Lang: en"}, "Invalid request"},
  };
  for (const auto& k : cases) {
    auto r = c.get(k.path, k.headers);
    expectError(r, 403, "bad_request", k.text);
    EXPECT_EQ(r.json()["args"], nlohmann::json::array());
  }
}

TEST_F(Http, PageProbeAndUnknownPaths) {
  Client c = remote();
  auto page = c.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "font-src data:; frame-ancestors 'none'");
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");
  EXPECT_NE(page.body.find("<html"), std::string::npos);

  auto missing = c.get("/anything");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.header("X-Content-Type-Options"), "nosniff");

  auto hello = c.get("/api/hello");
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "{\"app\":\"talmora-transfer\",\"v\":\"" TALMORA_TEST_VERSION "\"}\n");
}

TEST_F(Http, MalformedRequestsGetFourHundredAndTheServiceGoesOn) {
  std::string bad = rawExchange(prog_->port(), "NOT A REQUEST\r\n\r\n", 5s);
  EXPECT_EQ(bad.rfind("HTTP/1.1 400", 0), 0u) << bad;
  // The layer's own refusals carry the same security headers as routed answers.
  EXPECT_NE(bad.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << bad;
  EXPECT_NE(bad.find("X-Frame-Options: DENY\r\n"), std::string::npos) << bad;
  std::string huge = rawExchange(prog_->port(),
                                 "POST /api/login HTTP/1.1\r\nHost: 127.0.0.2\r\nX-Requested-With: xtransfer\r\n"
                                 "Content-Length: 100000\r\nConnection: close\r\n\r\n{\"pin\":\"" + std::string(5000, '1'),
                                 5s);
  EXPECT_EQ(huge.rfind("HTTP/1.1 400", 0), 0u) << huge.substr(0, 200);
  EXPECT_EQ(remote().get("/api/hello").status, 200);
}

TEST_F(Http, LoginSetsTheCookieAndWhoamiSeesIt) {
  Client c = remote("127.0.0.11");
  auto before = c.get("/api/whoami").json();
  EXPECT_EQ(before["authed"], false);
  EXPECT_EQ(before["host"], false);
  EXPECT_EQ(before["v"], TALMORA_TEST_VERSION);

  auto r = c.login(prog_->pin().substr(0, 3) + " " + prog_->pin().substr(3));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  std::string token = c.cookies()["gladorvik"];
  EXPECT_EQ(token.size(), 40u);
  EXPECT_EQ(r.header("Set-Cookie"), "gladorvik=" + token + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
  EXPECT_TRUE(prog_->waitForLine("  Device connected: 127.0.0.11"));
  EXPECT_EQ(c.get("/api/whoami").json()["authed"], true);
  EXPECT_NE(c.post("/api/plan", "{}").status, 401);

  auto h = host().get("/api/whoami").json();
  EXPECT_EQ(h["authed"], true);
  EXPECT_EQ(h["host"], true);
}

TEST_F(Http, FifthWrongPinLocksTheAddressOut) {
  Client c = remote("127.0.0.12");
  for (int i = 1; i <= 5; ++i) {
    auto r = c.login("0000");
    expectError(r, 403, "bad_pin", "Wrong PIN");
  }
  auto locked = c.login(prog_->pin());
  expectError(locked, 429, "too_many", "Too many wrong attempts. Wait 30 s.");
  auto args = locked.json()["args"];
  ASSERT_EQ(args.size(), 1u);
  int secs = std::stoi(args[0].get<std::string>());
  EXPECT_GE(secs, 1);
  EXPECT_LE(secs, 30);
  EXPECT_FALSE(locked.hasHeader("Set-Cookie"));
  // The lock belongs to the address: another one still logs in.
  EXPECT_EQ(remote("127.0.0.13").login(prog_->pin()).status, 200);
  auto ru = c.post("/api/login", "{\"pin\":\"1\"}", {"X-Lang: ru"});
  EXPECT_EQ(ru.status, 429);
  EXPECT_EQ(ru.json()["error"].get<std::string>().rfind("Слишком много неверных попыток. Подождите ", 0), 0u);
}

TEST_F(Http, MalformedLoginBodiesAreRefusedButNotCounted) {
  Client c = remote("127.0.0.14");
  for (int i = 0; i < 6; ++i) expectError(c.post("/api/login", "{\"pin\": 1234}"), 400, "bad_request", "Invalid request");
  EXPECT_EQ(c.login(prog_->pin()).status, 200);
}

}  // namespace
}  // namespace talmora::itest
