#include "talmora/service/desk/desk_service.h"

#include <gtest/gtest.h>

#include "service_fixture.h"
#include "talmora/app/config.h"
#include "talmora/util/json.h"

namespace talmora {
namespace {

using testing::ConfigSandbox;
using testing::ServiceFixture;

const std::vector<std::string> kPost = {"X-Requested-With: xtransfer", "Content-Type: application/json"};

TEST(DeskRoutes, GuardsRefuseOtherDevicesAndPlainPosts) {
  ConfigSandbox sandbox;
  ServiceFixture svc;
  const struct {
    std::string target;
    bool post;
  } routes[] = {{"/api/host/desk", false},     {"/api/host/desk/config", true}, {"/api/host/desk/home", true},
                {"/api/host/desk/lock", true}, {"/api/host/desk/elevate", true}};
  for (const auto& r : routes) {
    auto remote = svc.remote(r.post ? "POST" : "GET", r.target, kPost, "{}");
    EXPECT_EQ(remote.status, 403) << r.target;
    EXPECT_NE(remote.body.find("host_only"), std::string::npos) << r.target;
    if (r.post) {
      auto plain = svc.host("POST", r.target, {}, "{}");
      EXPECT_EQ(plain.status, 403) << r.target << ": no request marker";
      EXPECT_EQ(svc.host("GET", r.target).status, 403) << r.target;
    }
  }
}

TEST(DeskRoutes, StatusSettingsLockHomeAndElevate) {
  ConfigSandbox sandbox;
  Config cfg = testing::testConfig();
  cfg.OneDesk = defaultDeskConfig();
  ServiceFixture svc(cfg);

  auto st = parseJSON(svc.host("GET", "/api/host/desk").body);
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["platform"], "linux");
  EXPECT_EQ((*st)["canElevate"], false);
  EXPECT_EQ((*st)["enabled"], false);
  EXPECT_EQ((*st)["port"], 8077);

  const struct {
    std::string body;
    int status;
    std::string key, value;
  } cases[] = {
      {R"({"layout":"LEFT"})", 200, "layout", "\"left\""},
      {R"({"layout":"below","port":9})", 200, "port", "8077"},  // the port is not changed here
      {R"({"homeKey":""})", 200, "homeKey", "\"Ctrl+Alt+Home\""},
      {R"({"homeKey":"Ctrl+Alt+CapsLock","layout":null})", 200, "layout", "\"below\""},
      {R"({"clipboard":false})", 200, "clipboard", "false"},
      {R"({"clipboard":"no"})", 400, "", ""},
      {R"([true])", 400, "", ""},
      {"not json", 400, "", ""},
      {std::string(5000, ' ') + "{}", 400, "", ""},
  };
  for (const auto& c : cases) {
    auto r = svc.host("POST", "/api/host/desk/config", kPost, c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 40);
    if (c.status != 200) {
      EXPECT_NE(r.body.find("bad_request"), std::string::npos);
      continue;
    }
    auto j = parseJSON(r.body);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)[c.key].dump(), c.value) << c.body;
  }
  // Changes reach the settings file.
  Config saved = loadConfig(Env::posix());
  EXPECT_EQ(saved.OneDesk.Layout, "below");
  EXPECT_EQ(saved.OneDesk.HomeKey, "Ctrl+Alt+CapsLock");
  EXPECT_EQ(saved.OneDesk.Clipboard, false);

  auto locked = parseJSON(svc.host("POST", "/api/host/desk/lock", kPost, R"({"locked":true})").body);
  EXPECT_EQ((*locked)["locked"], true);
  auto unlocked = parseJSON(svc.host("POST", "/api/host/desk/lock", kPost, "").body);
  EXPECT_EQ((*unlocked)["locked"], false) << "an empty body unlocks";

  auto home = svc.host("POST", "/api/host/desk/home", kPost, "");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "{\"ok\":true}\n");

  auto elevate = svc.host("POST", "/api/host/desk/elevate", kPost, "");
  EXPECT_EQ(elevate.status, 500);
  EXPECT_NE(elevate.body.find("fw_failed"), std::string::npos);
}

}  // namespace
}  // namespace talmora
