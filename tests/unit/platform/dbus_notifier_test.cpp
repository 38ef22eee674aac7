#include "dbus_notifier.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "bus_thread.h"
#include "dbus_fixture.h"
#include "talmora/platform/factory.h"

namespace talmora::platform {
namespace {

using namespace std::chrono_literals;

// A stand-in notification server: records what it was asked to show and
// lets the test click or close a notification.
class StandInServer {
 public:
  struct Shown {
    uint32_t id;
    std::string app, title, text;
    std::vector<std::string> actions;
  };

  StandInServer() {
    auto b = BusThread::open(BusKind::Session);
    EXPECT_TRUE(b) << b.error().text;
    if (!b) return;
    bus_ = std::move(*b);
    bus_->call([this](sd_bus* bus) {
      sd_bus_add_object_vtable(bus, &slot_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               kVtable, this);
      EXPECT_GE(sd_bus_request_name(bus, "org.freedesktop.Notifications", 0), 0);
    });
  }
  ~StandInServer() {
    if (bus_) bus_->call([this](sd_bus*) { sd_bus_slot_unref(slot_); });
  }
  bool waitFor(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return shown_.size() >= n; });
  }
  std::vector<Shown> shown() {
    std::lock_guard lk(mu_);
    return shown_;
  }
  void emit(const char* signal, uint32_t id, const char* key) {
    bus_->call([&](sd_bus* b) {
      if (std::string(signal) == "ActionInvoked") {
        sd_bus_emit_signal(b, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", signal, "us", id, key);
      } else {
        sd_bus_emit_signal(b, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", signal, "uu", id, 2u);
      }
    });
  }

 private:
  static int notify(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<StandInServer*>(ud);
    const char *app, *icon, *title, *text;
    uint32_t replaces;
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &title, &text) < 0) return -EINVAL;
    char** actions = nullptr;
    if (sd_bus_message_read_strv(m, &actions) < 0) return -EINVAL;
    Shown s{0, app, title, text, {}};
    for (char** a = actions; a && *a; a++) {
      s.actions.push_back(*a);
      free(*a);
    }
    free(actions);
    std::lock_guard lk(self->mu_);
    s.id = uint32_t(self->shown_.size() + 1);
    self->shown_.push_back(s);
    self->cv_.notify_all();
    return sd_bus_reply_method_return(m, "u", s.id);
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  std::unique_ptr<BusThread> bus_;
  sd_bus_slot* slot_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Shown> shown_;
};

class DbusNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus_ = testing::DbusDaemon::start(&why);
    ASSERT_TRUE(bus_) << why;
    bus_->becomeSessionBus();
    auto n = DbusNotifier::open();
    ASSERT_TRUE(n) << n.error().text;
    notifier_ = *n;
  }
  void TearDown() override {
    notifier_.reset();
    server_.reset();
    bus_.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  std::unique_ptr<testing::DbusDaemon> bus_;
  std::unique_ptr<StandInServer> server_;
  std::shared_ptr<DbusNotifier> notifier_;
};

// Counts clicks and lets the test wait for them.
struct Clicks {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  std::function<void()> on(std::string what) {
    return [this, what] {
      std::lock_guard lk(mu);
      got.push_back(what);
      cv.notify_all();
    };
  }
  bool waitFor(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return got.size() >= n; });
  }
};

TEST_F(DbusNotifierTest, ANotificationIsShownWithItsDefaultActionAndAClickRunsItOnce) {
  server_ = std::make_unique<StandInServer>();
  Clicks clicks;
  ASSERT_TRUE(notifier_->notify({"Files received from the Mac", "photo.jpg", clicks.on("first")}));
  ASSERT_TRUE(notifier_->notify({"Файлы с Mac получены", "3 файла", clicks.on("second")}));
  ASSERT_TRUE(notifier_->notify({"Plain", "no action", nullptr}));
  auto shown = server_->shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].app, "Talmora Transfer");
  EXPECT_EQ(shown[0].title, "Files received from the Mac");
  EXPECT_EQ(shown[0].text, "photo.jpg");
  EXPECT_EQ(shown[1].title, "Файлы с Mac получены");
  ASSERT_EQ(shown[0].actions.size(), 2u);
  EXPECT_EQ(shown[0].actions[0], "default");
  EXPECT_TRUE(shown[2].actions.empty()) << "nothing to click";

  // Another action key, a closed notification and a repeated click do
  // nothing; the second notification's click runs its own action.
  server_->emit("ActionInvoked", shown[0].id, "other");
  server_->emit("NotificationClosed", shown[0].id, "");
  server_->emit("ActionInvoked", shown[0].id, "default");
  server_->emit("ActionInvoked", shown[1].id, "default");
  server_->emit("ActionInvoked", shown[1].id, "default");
  ASSERT_TRUE(clicks.waitFor(1));
  // A last notification, clicked: once its click is in, the signals before
  // it have all been handled.
  ASSERT_TRUE(notifier_->notify({"Last", "", clicks.on("last")}));
  server_->emit("ActionInvoked", 4, "default");
  ASSERT_TRUE(clicks.waitFor(2));
  std::lock_guard lk(clicks.mu);
  auto got = clicks.got;  // each click runs on a thread of its own
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"last", "second"}));
}

TEST_F(DbusNotifierTest, WithoutANotificationServerNotifyFails) {
  EXPECT_FALSE(notifier_->notify({"title", "text", nullptr}));
  server_ = std::make_unique<StandInServer>();  // one that comes later is found
  EXPECT_TRUE(notifier_->notify({"title", "text", nullptr}));
}

TEST_F(DbusNotifierTest, TheFactoryPicksTheBusNotifierWhereASessionBusIsReachable) {
  auto n = newNotifier();
  EXPECT_EQ(n.name, "dbus");
  EXPECT_EQ(n.why, "");
}

}  // namespace
}  // namespace talmora::platform
