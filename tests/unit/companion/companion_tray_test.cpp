// The companion's item in the panel, on a private session bus with a
// stand-in panel: it shows whether the companion is connected and to which
// PC, and its Quit ends the companion in order. Without a panel, or without
// a bus, the companion runs as before and says nothing about it.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "companion_fixture.h"
#include "dbus_fixture.h"
#include "stand_in_pc.h"
#include "stand_in_watcher.h"

namespace talmora::companion {
namespace {

using namespace std::chrono_literals;
using namespace e2e;
namespace xt = platform::testing;

class CompanionTray : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus_ = xt::DbusDaemon::start(&why);
    ASSERT_TRUE(bus_) << why;
    bus_->becomeSessionBus();
    myX_ = xt::Xvfb::start(&why);
    ASSERT_TRUE(myX_) << why;
    pc_ = std::make_unique<StandInPc>(std::vector<StandInPc::Script>{}, "desk-pc");
  }
  void TearDown() override {
    me_.reset();
    pc_.reset();
    watcher_.reset();
    bus_.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void startCompanion(const std::string& busAddress) {
    me_ = e2e::startCompanion(myX_->display(), tmp_,
                              {"--pc", "127.0.0.1", "--port", std::to_string(pc_->port()), "--pin", kPin},
                              {"DBUS_SESSION_BUS_ADDRESS=" + busAddress});
  }
  xt::Output call(const std::string& path, const std::string& method, const std::vector<std::string>& args) {
    return xt::gdbusCall(bus_->address(), item_, path, method, args);
  }
  std::string tip() {
    return call("/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", "ToolTip"})
        .out;
  }
  std::string menu() { return call("/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "@as []"}).out; }

  TempFolder tmp_;
  std::unique_ptr<xt::DbusDaemon> bus_;
  std::unique_ptr<xt::Xvfb> myX_;
  std::unique_ptr<xt::StandInWatcher> watcher_;
  std::unique_ptr<StandInPc> pc_;
  std::unique_ptr<talmora::testing::ChildProc> me_;
  std::string item_;
};

TEST_F(CompanionTray, ShowsTheLinkAndQuitsInOrder) {
  watcher_ = std::make_unique<xt::StandInWatcher>();
  startCompanion(bus_->address());
  ASSERT_TRUE(watcher_->waitFor(1, 20s)) << me_->outText() << me_->errText();
  item_ = watcher_->items().front();
  ASSERT_FALSE(me_->wait("connected to desk-pc").empty()) << me_->outText();
  EXPECT_TRUE(xt::eventually([&] { return tip().find("connected to desk-pc") != std::string::npos; })) << tip();
  EXPECT_TRUE(xt::eventually([&] { return menu().find("'Talmora Transfer: connected to desk-pc'") != std::string::npos; }))
      << menu();
  EXPECT_NE(menu().find("'Quit — close the companion'"), std::string::npos) << menu();

  // The PC goes away: the item says so until it is back.
  pc_.reset();
  ASSERT_FALSE(me_->wait("disconnected from desk-pc").empty()) << me_->outText();
  EXPECT_TRUE(xt::eventually([&] { return tip().find("not connected, waiting for desk-pc") != std::string::npos; }))
      << tip();

  EXPECT_EQ(call("/MenuBar", "com.canonical.dbusmenu.Event", {"3", "clicked", "<''>", "0"}).exit, 0);
  const int st = me_->waitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st << "\n" << me_->outText();
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_FALSE(me_->lines("quit from the panel").empty()) << me_->outText();
  auto owner = xt::gdbusCall(bus_->address(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", {item_});
  EXPECT_NE(owner.out.find("false"), std::string::npos) << "the item outlived the companion";
}

TEST_F(CompanionTray, WithoutAPanelOrABusTheCompanionGoesOnQuietly) {
  struct Case {
    const char* what;
    std::string bus;
  } cases[] = {
      {"a bus without a panel", bus_->address()},
      {"no bus at all", "unix:path=" + (tmp_ / "no-bus")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startCompanion(c.bus);
    ASSERT_FALSE(me_->wait("connected to desk-pc").empty()) << me_->outText() << me_->errText();
    // Past the time the item waits for a panel to take it.
    std::this_thread::sleep_for(6s);
    me_->stop();
    const std::string all = me_->outText() + me_->errText();
    for (const char* word : {"tray", "panel", "bus", "D-Bus", "error", "fail", "unavailable"})
      EXPECT_EQ(all.find(word), std::string::npos) << word << " in:\n" << all;
    me_.reset();
  }
}

}  // namespace
}  // namespace talmora::companion
