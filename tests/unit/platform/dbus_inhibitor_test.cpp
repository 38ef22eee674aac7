#include "dbus_inhibitor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <mutex>

#include "bus_thread.h"
#include "dbus_fixture.h"
#include "talmora/platform/factory.h"

namespace talmora::platform {
namespace {

// A stand-in for logind's Inhibit on the system bus: each lock is a pipe
// whose write end goes to the caller; the lock is held for as long as the
// read end sees no hang-up.
class StandInLogind {
 public:
  struct Lock {
    std::string what, who, why, mode;
    int readEnd = -1;
  };

  StandInLogind() {
    auto b = BusThread::open(BusKind::System);
    EXPECT_TRUE(b) << b.error().text;
    if (!b) return;
    bus_ = std::move(*b);
    bus_->call([this](sd_bus* bus) {
      sd_bus_add_object_vtable(bus, &slot_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kVtable,
                               this);
      EXPECT_GE(sd_bus_request_name(bus, "org.freedesktop.login1", 0), 0);
    });
  }
  ~StandInLogind() {
    if (bus_) bus_->call([this](sd_bus*) { sd_bus_slot_unref(slot_); });
    for (auto& l : locks_) ::close(l.readEnd);
  }
  std::vector<Lock> locks() {
    std::lock_guard lk(mu_);
    return locks_;
  }
  // Whether someone still holds the lock's descriptor now.
  static bool open(const Lock& l) {
    pollfd p{l.readEnd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  // Waits until nobody does. The bus daemon lets go of its copy of a passed
  // descriptor a moment after delivering it.
  static bool closes(const Lock& l) {
    pollfd p{l.readEnd, POLLIN, 0};
    return ::poll(&p, 1, 10'000) == 1;
  }

 private:
  static int inhibit(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<StandInLogind*>(ud);
    const char *what, *who, *why, *mode;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -errno;
    int r = sd_bus_reply_method_return(m, "h", p[1]);  // sent as a copy
    ::close(p[1]);
    std::lock_guard lk(self->mu_);
    self->locks_.push_back({what, who, why, mode, p[0]});
    return r;
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  std::unique_ptr<BusThread> bus_;
  sd_bus_slot* slot_ = nullptr;
  std::mutex mu_;
  std::vector<Lock> locks_;
};

class DbusInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus_ = testing::DbusDaemon::start(&why);
    ASSERT_TRUE(bus_) << why;
    bus_->becomeSystemBus();
    auto i = DbusInhibitor::open();
    ASSERT_TRUE(i) << i.error().text;
    inh_ = *i;
  }
  void TearDown() override {
    inh_.reset();
    logind_.reset();
    bus_.reset();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  std::unique_ptr<testing::DbusDaemon> bus_;
  std::unique_ptr<StandInLogind> logind_;
  std::shared_ptr<DbusInhibitor> inh_;
};

TEST_F(DbusInhibitorTest, HoldTakesOneSleepAndIdleBlockAndReleaseGivesItBack) {
  logind_ = std::make_unique<StandInLogind>();
  ASSERT_TRUE(inh_->hold());
  ASSERT_TRUE(inh_->hold()) << "holding again is no second lock";
  EXPECT_TRUE(inh_->held());
  auto locks = logind_->locks();
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].what, "sleep:idle");
  EXPECT_EQ(locks[0].mode, "block");
  EXPECT_EQ(locks[0].who, "Talmora Transfer");
  EXPECT_TRUE(StandInLogind::open(locks[0])) << "the lock must be held while active";
  inh_->release();
  EXPECT_FALSE(inh_->held());
  EXPECT_TRUE(StandInLogind::closes(locks[0])) << "the lock was not given back";
  // Held again later: a new lock; the end of the inhibitor gives it back too.
  ASSERT_TRUE(inh_->hold());
  locks = logind_->locks();
  ASSERT_EQ(locks.size(), 2u);
  inh_.reset();
  EXPECT_TRUE(StandInLogind::closes(locks[1]));
}

TEST_F(DbusInhibitorTest, WithoutLogindHoldFails) {
  EXPECT_FALSE(inh_->hold());
  EXPECT_FALSE(inh_->held());
}

TEST_F(DbusInhibitorTest, TheFactoryPicksLogindWhereASystemBusIsReachable) {
  auto i = newInhibitor();
  EXPECT_EQ(i.name, "logind");
  EXPECT_EQ(i.why, "");
}

}  // namespace
}  // namespace talmora::platform
