// The host service with a counting firewall, a recording file manager and
// "Send to" entries, reached through the Server's route table: the guards of
// the host rows, how often the firewall is asked (asking starts a program),
// which folder is opened, and the failure keys.
#include "talmora/service/host/host_service.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "service_fixture.h"
#include "talmora/app/globals.h"
#include "talmora/platform/sendto.h"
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

struct RecordingSendTo final : platform::SendTo {
  std::vector<std::string> names;
  bool works = true;
  Status add(const platform::SendToEntry& entry) override {
    names.push_back(entry.name);
    if (!works) return Error{"no data home", "sendto_failed", 0};
    return {};
  }
};

// The whole service through its route table, with the desktop services above.
struct HostServiceTest : ::testing::Test {
  ConfigSandbox sandbox;
  std::shared_ptr<CountingFirewall> fw = std::make_shared<CountingFirewall>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<RecordingSendTo> sendTo = std::make_shared<RecordingSendTo>();
  ServiceFixture fx{testConfig(), platform::ServicePlatform{opener, fw, sendTo}};
  ManualClock& clock = fx.clock;

  RawReply get(const std::string& target) { return fx.host("GET", target); }
  RawReply post(const std::string& target) { return fx.host("POST", target, {"X-Requested-With: xtransfer"}); }
  bool canFirewall() { return json::parse(get("/api/host/info").body)["canFirewall"].get<bool>(); }
  std::string save() const { return fx.folder.path + "/save"; }
};

TEST_F(HostServiceTest, HostRowsAreForThisComputerAndTheHelpersForMarkedPostsOnly) {
  const struct {
    std::string target;
    bool post;
  } rows[] = {{"/api/host/info", false}, {"/api/host/open", true}, {"/api/host/firewall", true}, {"/api/host/sendto", true}};
  for (const auto& r : rows) {
    RawReply remote = fx.remote(r.post ? "POST" : "GET", r.target, {"X-Requested-With: xtransfer"});
    EXPECT_EQ(remote.status, 403) << r.target;
    EXPECT_NE(remote.body.find("host_only"), std::string::npos) << r.target;
    if (r.post) {
      RawReply unmarked = fx.host("POST", r.target);
      EXPECT_EQ(unmarked.status, 403) << r.target << ": no request marker";
      EXPECT_NE(unmarked.body.find("bad_request"), std::string::npos) << r.target;
      EXPECT_EQ(fx.host("GET", r.target, {"X-Requested-With: xtransfer"}).status, 403) << r.target;
    }
  }
  EXPECT_EQ(get("/api/host/info").status, 200);
  EXPECT_TRUE(fw->allowed.empty() && opener->folders.empty() && sendTo->names.empty()) << "a refused request acted";
}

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
  EXPECT_EQ(fw->allowed, std::vector<int>{fx.server->port()});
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
  std::filesystem::remove(save() + "/To Mac");  // deleted by hand
  struct Case {
    std::string target;
    std::string folder;
  } cases[] = {{"/api/host/open", "/save"}, {"/api/host/open?what=dir", "/save"}, {"/api/host/open?what=OUT", "/save"},
               {"/api/host/open?what=out", "/save/To Mac"}};
  for (const Case& c : cases) {
    opener->folders.clear();
    RawReply r = post(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(opener->folders, std::vector<std::string>{fx.folder.path + c.folder}) << c.target;
  }
  EXPECT_TRUE(std::filesystem::is_directory(save() + "/To Mac"));

  opener->works = false;
  RawReply r = post("/api/host/open");
  EXPECT_EQ(r.status, 500);
  json j = json::parse(r.body);
  EXPECT_EQ(j["code"], "open_failed");
  EXPECT_EQ(j["error"], "Couldn't open the folder: no file manager");
}

TEST_F(HostServiceTest, SendToAddsTheEntryOfTheLanguageOrAnswersItsKey) {
  EXPECT_EQ(post("/api/host/sendto").status, 200);
  EXPECT_EQ(sendTo->names, std::vector<std::string>{platform::sendToEntryFor(uiLang).name});
  sendTo->works = false;
  RawReply r = post("/api/host/sendto");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body)["code"], "sendto_failed");
}

}  // namespace
}  // namespace talmora::testing
