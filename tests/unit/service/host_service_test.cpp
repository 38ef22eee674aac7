// The host service with a counting firewall and a recording file manager:
// how often the firewall is asked (asking starts a program), which folder is
// opened, and the failure keys.
#include "talmora/service/host/host_service.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "service_fixture.h"
#include "talmora/service/messages.h"

namespace talmora::testing {
namespace {

struct CountingFirewall final : platform::Firewall {
  int asked = 0;
  bool there = true;
  bool agree = true;
  std::vector<int> allowed;
  bool available() override {
    ++asked;
    return there;
  }
  Status allow(int port) override {
    allowed.push_back(port);
    if (!agree) return Error{"declined", "fw_failed", 126};
    return {};
  }
};

struct RecordingOpener final : platform::Opener {
  std::vector<std::string> folders;
  bool works = true;
  Status openFolder(const std::string& path) override {
    folders.push_back(path);
    if (!works) return Error{"no file manager", "", 0};
    return {};
  }
  Status openBrowser(const std::string&) override { return {}; }
};

struct HostServiceTest : ::testing::Test {
  TempFolder folder;
  ManualClock clock;
  std::shared_ptr<CountingFirewall> fw = std::make_shared<CountingFirewall>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::unique_ptr<HostService> svc;
  std::unique_ptr<LoopbackServer> http;
  int port = 0;

  void SetUp() override {
    HostDeps d;
    d.facts = HostFacts{"123456", folder.path + "/save", folder.path + "/save/To Mac", 8080, "pc"};
    d.clock = &clock;
    d.firewall = fw;
    d.opener = [o = opener] { return o; };
    svc = std::make_unique<HostService>(std::move(d));
    auto r = std::make_shared<http::Router>();
    RouteGuards g{[](http::Handler h) { return talmora::post(std::move(h)); }, nullptr,
                  [](http::Handler h) { return talmora::hostOnly(std::move(h)); }};
    for (auto group : {HostService::Routes::info, HostService::Routes::openFirewall, HostService::Routes::sendTo})
      svc->addRoutes(*r, group, g);
    http = std::make_unique<LoopbackServer>([r](http::Request& q, http::Response& s) { r->handle(q, s); });
    port = http->port;
  }
  void TearDown() override { http.reset(); }
  RawReply get(const std::string& target) {
    return rawRequest(port, "GET", target, {"Host: localhost:" + std::to_string(port)});
  }
  RawReply post(const std::string& target) {
    return rawRequest(port, "POST", target, {"Host: localhost:" + std::to_string(port), "X-Requested-With: xtransfer"});
  }
  bool canFirewall() { return json::parse(get("/api/host/info").body)["canFirewall"].get<bool>(); }
};

TEST_F(HostServiceTest, FirewallIsAskedOnceAWhileAndAgainAfterTheButton) {
  EXPECT_TRUE(canFirewall());
  EXPECT_TRUE(canFirewall());
  EXPECT_EQ(fw->asked, 1);

  fw->there = false;
  clock.advance(HostService::kFirewallRecheck - std::chrono::milliseconds(1));
  EXPECT_TRUE(canFirewall());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(canFirewall());
  EXPECT_EQ(fw->asked, 2);

  // The button may have changed things: the next look asks at once.
  fw->there = true;
  EXPECT_EQ(post("/api/host/firewall").status, 200);
  EXPECT_EQ(fw->allowed, std::vector<int>{8080});
  EXPECT_TRUE(canFirewall());
  EXPECT_EQ(fw->asked, 3);
}

TEST_F(HostServiceTest, FirewallRefusalAnswersItsKey) {
  fw->agree = false;
  RawReply r = post("/api/host/firewall");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body)["code"], "fw_failed");
}

TEST_F(HostServiceTest, OpenChoosesTheFolderAndMakesTheOutbox) {
  struct Case {
    std::string target;
    std::string folder;
  } cases[] = {{"/api/host/open", "/save"}, {"/api/host/open?what=dir", "/save"}, {"/api/host/open?what=OUT", "/save"},
               {"/api/host/open?what=out", "/save/To Mac"}};
  for (const Case& c : cases) {
    opener->folders.clear();
    RawReply r = post(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(opener->folders, std::vector<std::string>{folder.path + c.folder}) << c.target;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder.path + "/save/To Mac"));

  opener->works = false;
  RawReply r = post("/api/host/open");
  EXPECT_EQ(r.status, 500);
  json j = json::parse(r.body);
  EXPECT_EQ(j["code"], "open_failed");
  EXPECT_EQ(j["error"], "Couldn't open the folder: no file manager");
}

}  // namespace
}  // namespace talmora::testing
