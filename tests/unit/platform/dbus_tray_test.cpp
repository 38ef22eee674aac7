#include "dbus_tray.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <condition_variable>
#include <mutex>

#include "bus_thread.h"
#include "dbus_fixture.h"
#include "stand_in_watcher.h"
#include "talmora/platform/factory.h"
#include "tray_menu.h"

namespace talmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::gdbusCall;
using testing::StandInWatcher;

// What the hooks were asked to do.
struct HookLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;  // "open:SUFFIX" or "quit"
  std::atomic<bool> ru{false};

  TrayHooks hooks() {
    return {[this](const std::string& s) { add("open:" + s); }, [this] { add("quit"); }, [this] { return ru.load(); }};
  }
  void add(std::string c) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(c));
    cv.notify_all();
  }
  bool waitFor(const std::string& c) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return std::find(calls.begin(), calls.end(), c) != calls.end(); });
  }
};

class DbusTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bus_ = testing::DbusDaemon::start(&why);
    ASSERT_TRUE(bus_) << why;
    bus_->becomeSessionBus();
  }
  void TearDown() override {
    tray_.reset();
    watcher_.reset();
    bus_.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // Opens and starts the tray; whether the watcher took it.
  bool startTray() {
    auto t = DbusTray::open();
    EXPECT_TRUE(t) << t.error().text;
    if (!t) return false;
    tray_ = *t;
    return tray_->start(log_.hooks(), "Talmora Transfer 3.2.1");
  }

  testing::Output item(const std::string& method, const std::vector<std::string>& args) {
    return gdbusCall(bus_->address(), tray_->busName(), "/StatusNotifierItem", method, args);
  }
  testing::Output menu(const std::string& method, const std::vector<std::string>& args) {
    return gdbusCall(bus_->address(), tray_->busName(), "/MenuBar", "com.canonical.dbusmenu." + method, args);
  }
  std::string itemProperty(const std::string& name) {
    auto r = item("org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", name});
    EXPECT_EQ(r.exit, 0) << name;
    return r.out;
  }
  bool nameHasOwner(const std::string& name) {
    auto r = gdbusCall(bus_->address(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.NameHasOwner", {name});
    return r.out.find("true") != std::string::npos;
  }

  std::unique_ptr<testing::DbusDaemon> bus_;
  std::unique_ptr<StandInWatcher> watcher_;
  std::shared_ptr<DbusTray> tray_;
  HookLog log_;
};

TEST_F(DbusTrayTest, TheItemRegistersWithTheWatcherAndDescribesItself) {
  watcher_ = std::make_unique<StandInWatcher>();
  ASSERT_TRUE(startTray());
  ASSERT_TRUE(watcher_->waitFor(1));
  EXPECT_EQ(watcher_->items(), std::vector<std::string>{tray_->busName()});
  EXPECT_EQ(tray_->busName().rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0), 0u);
  // Seen from outside, as a panel sees it.
  EXPECT_NE(itemProperty("Title").find("'Talmora Transfer'"), std::string::npos);
  EXPECT_NE(itemProperty("IconName").find("'talmora-transfer'"), std::string::npos);
  EXPECT_NE(itemProperty("Status").find("'Active'"), std::string::npos);
  EXPECT_NE(itemProperty("Menu").find("'/MenuBar'"), std::string::npos);
  EXPECT_NE(itemProperty("ToolTip").find("'Talmora Transfer 3.2.1'"), std::string::npos);
}

TEST_F(DbusTrayTest, TheIconComesAsArgbPixmapsInEverySize) {
  watcher_ = std::make_unique<StandInWatcher>();
  ASSERT_TRUE(startTray());
  auto client = BusThread::open(BusKind::Session);
  ASSERT_TRUE(client);
  std::vector<std::pair<int, size_t>> got;  // size, bytes
  uint32_t centre = 0, corner = 1;
  ASSERT_TRUE((*client)->call([&](sd_bus* b) {
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_get_property(b, tray_->busName().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                  "IconPixmap", nullptr, &reply, "a(iiay)"),
              0);
    ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "(iiay)"), 0);
    while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
      int w = 0, h = 0;
      const void* data = nullptr;
      size_t n = 0;
      sd_bus_message_read(reply, "ii", &w, &h);
      sd_bus_message_read_array(reply, 'y', &data, &n);
      sd_bus_message_exit_container(reply);
      EXPECT_EQ(w, h);
      got.emplace_back(w, n);
      if (w == 16) {
        auto* p = static_cast<const uint8_t*>(data);
        auto at = [&](int x, int y) {
          const uint8_t* q = p + (size_t(y) * 16 + x) * 4;
          return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
        };
        centre = at(8, 8), corner = at(0, 0);
      }
    }
    sd_bus_message_unref(reply);
  }));
  std::vector<std::pair<int, size_t>> want;
  for (int s : kTrayIconSizes) want.emplace_back(s, size_t(s) * s * 4);
  EXPECT_EQ(got, want);
  // Network byte order: alpha first. The middle of the logo is opaque, its
  // corner (outside the hexagon) clear.
  EXPECT_EQ(centre >> 24, 0xFFu);
  EXPECT_EQ(corner, 0u);
}

TEST_F(DbusTrayTest, ANewWatcherGetsTheItemAgain) {
  watcher_ = std::make_unique<StandInWatcher>();
  ASSERT_TRUE(startTray());
  ASSERT_TRUE(watcher_->waitFor(1));
  watcher_.reset();  // the panel ends...
  watcher_ = std::make_unique<StandInWatcher>();  // ...and comes back
  ASSERT_TRUE(watcher_->waitFor(1)) << "the item did not register with the new watcher";
  EXPECT_EQ(watcher_->items(), std::vector<std::string>{tray_->busName()});
}

TEST_F(DbusTrayTest, WithoutAWatcherStartAnswersFalseAndALaterWatcherStillGetsTheItem) {
  EXPECT_FALSE(startTray());
  watcher_ = std::make_unique<StandInWatcher>();
  EXPECT_TRUE(watcher_->waitFor(1));
}

TEST_F(DbusTrayTest, TheMenuReadsInTheLanguageAskedEachTimeItOpens) {
  watcher_ = std::make_unique<StandInWatcher>();
  ASSERT_TRUE(startTray());
  struct Case {
    bool ru;
    std::vector<std::string> labels;
  } cases[] = {
      {false, {"Open Talmora Transfer", "Check for updates", "Quit — close Talmora Transfer"}},
      {true, {"Открыть Talmora Transfer", "Проверить обновления", "Выход — закрыть Talmora Transfer"}},
  };
  for (auto& c : cases) {
    log_.ru = c.ru;
    auto shown = menu("AboutToShow", {"0"});
    ASSERT_EQ(shown.exit, 0);
    auto layout = menu("GetLayout", {"0", "-1", "@as []"});
    ASSERT_EQ(layout.exit, 0) << layout.out;
    const std::string& s = layout.out;
    // Open, updates, the separator, quit: in that order.
    size_t open = s.find("'" + c.labels[0] + "'"), upd = s.find("'" + c.labels[1] + "'"),
           sep = s.find("'separator'"), quit = s.find("'" + c.labels[2] + "'");
    ASSERT_NE(open, std::string::npos) << s;
    ASSERT_NE(quit, std::string::npos) << s;
    EXPECT_LT(open, upd);
    EXPECT_LT(upd, sep);
    EXPECT_LT(sep, quit);
  }
  // The language changed between the two openings: the second AboutToShow
  // said so, and the layout's revision moved on.
  log_.ru = false;
  EXPECT_NE(menu("AboutToShow", {"0"}).out.find("true"), std::string::npos);
  EXPECT_NE(menu("AboutToShow", {"0"}).out.find("false"), std::string::npos);
}

TEST_F(DbusTrayTest, ClicksOnTheItemAndTheMenuReachTheHooks) {
  watcher_ = std::make_unique<StandInWatcher>();
  ASSERT_TRUE(startTray());
  EXPECT_EQ(item("org.kde.StatusNotifierItem.Activate", {"0", "0"}).exit, 0);
  EXPECT_TRUE(log_.waitFor("open:"));
  EXPECT_EQ(menu("Event", {"2", "clicked", "<''>", "0"}).exit, 0);
  EXPECT_TRUE(log_.waitFor("open:?update=1"));
  EXPECT_EQ(menu("Event", {"1", "hovered", "<''>", "0"}).exit, 0);  // not a click
  EXPECT_EQ(menu("Event", {"1", "clicked", "<''>", "0"}).exit, 0);
  EXPECT_NE(menu("Event", {"9", "clicked", "<''>", "0"}).exit, 0) << "no such item";
  EXPECT_EQ(menu("EventGroup", {"[(1, 'clicked', <''>, uint32 0)]"}).exit, 0);
  // Quit: the icon goes first (its name leaves the bus), then the hook.
  EXPECT_EQ(menu("Event", {"3", "clicked", "<''>", "0"}).exit, 0);
  EXPECT_TRUE(log_.waitFor("quit"));
  EXPECT_FALSE(nameHasOwner(tray_->busName())) << "the icon is still offered";
  // Each hook runs on a thread of its own, so only the count of each is fixed.
  std::unique_lock lk(log_.mu);
  ASSERT_TRUE(log_.cv.wait_for(lk, 10s, [&] { return log_.calls.size() >= 5; }));
  auto calls = log_.calls;
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"open:", "open:", "open:", "open:?update=1", "quit"}));
}

// The revision at the head of a GetLayout answer, "(uint32 N, ...".
unsigned layoutRevision(const std::string& out) {
  const size_t at = out.find("uint32 ");
  return at == std::string::npos ? 0 : unsigned(std::stoul(out.substr(at + 7)));
}

TEST_F(DbusTrayTest, ACompanionsMenuShowsItsStatusAndQuitOnly) {
  watcher_ = std::make_unique<StandInWatcher>();
  auto t = DbusTray::open();
  ASSERT_TRUE(t) << t.error().text;
  tray_ = *t;
  TrayHooks hooks = log_.hooks();
  hooks.Open = nullptr;  // a companion opens no console
  tray_->setStatus("waiting for desk-pc");
  ASSERT_TRUE(tray_->start(hooks, "ignored for the status"));
  EXPECT_NE(itemProperty("ToolTip").find("'waiting for desk-pc'"), std::string::npos);
  auto layout = menu("GetLayout", {"0", "-1", "@as []"});
  ASSERT_EQ(layout.exit, 0) << layout.out;
  const std::string& s = layout.out;
  const size_t status = s.find("'waiting for desk-pc'"), quit = s.find("'Quit — close the companion'");
  ASSERT_NE(status, std::string::npos) << s;
  ASSERT_NE(quit, std::string::npos) << s;
  EXPECT_LT(status, quit);
  EXPECT_EQ(s.find("Open Talmora Transfer"), std::string::npos) << s;
  EXPECT_EQ(s.find("Check for updates"), std::string::npos) << s;
  // The status line is greyed out: it is no command.
  auto props = menu("GetGroupProperties", {"[5]", "@as []"});
  EXPECT_NE(props.out.find("'enabled': <false>"), std::string::npos) << props.out;

  // A new status is a new layout and a new tip.
  tray_->setStatus("connected to desk-pc");
  auto after = menu("GetLayout", {"0", "-1", "@as []"});
  EXPECT_GT(layoutRevision(after.out), layoutRevision(layout.out)) << after.out;
  EXPECT_NE(after.out.find("'connected to desk-pc'"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("waiting for"), std::string::npos) << after.out;
  EXPECT_NE(itemProperty("ToolTip").find("'connected to desk-pc'"), std::string::npos);

  EXPECT_EQ(menu("Event", {"5", "clicked", "<''>", "0"}).exit, 0);
  EXPECT_EQ(menu("Event", {"3", "clicked", "<''>", "0"}).exit, 0);
  EXPECT_TRUE(log_.waitFor("quit"));
  EXPECT_FALSE(nameHasOwner(tray_->busName()));
  std::lock_guard lk(log_.mu);
  EXPECT_EQ(log_.calls, std::vector<std::string>{"quit"}) << "the status line is not a command";
}

TEST_F(DbusTrayTest, StopWithdrawsTheItem) {
  watcher_ = std::make_unique<StandInWatcher>();
  ASSERT_TRUE(startTray());
  ASSERT_TRUE(nameHasOwner(tray_->busName()));
  tray_->stop();
  EXPECT_FALSE(nameHasOwner(tray_->busName()));
  EXPECT_NE(item("org.kde.StatusNotifierItem.Activate", {"0", "0"}).exit, 0);
}

TEST_F(DbusTrayTest, TheFactoryPicksTheBusTrayWhereASessionBusIsReachable) {
  auto t = newTray();
  EXPECT_EQ(t.name, "dbus");
  EXPECT_EQ(t.why, "");
  ASSERT_TRUE(t.service);
}

}  // namespace
}  // namespace talmora::platform

#ifdef TALMORA_TEST_PROGRAM
namespace talmora::platform {
namespace {

// The whole program on a private session bus with a stand-in panel: its item
// registers, a click opens the host console's address through xdg-open, and
// the menu's quit ends it with status 0 after the console line.
class ProgramTray : public DbusTrayTest {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    DbusTrayTest::TearDown();
  }

  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  void startProgram() {
    char tmpl[] = "/tmp/talmora-tray-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"/home", "/cfg", "/bin"}) std::filesystem::create_directories(root_ + d);
    {
      std::ofstream stub(root_ + "/bin/xdg-open");
      stub << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << root_ << "/xdg-open.log'\n";
    }
    std::filesystem::permissions(root_ + "/bin/xdg-open", std::filesystem::perms::owner_all);
    port_ = freePort();
    std::vector<std::string> env = {"HOME=" + root_ + "/home", "XDG_CONFIG_HOME=" + root_ + "/cfg",
                                    "PATH=" + root_ + "/bin", "LANG=C.UTF-8",
                                    "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(),
                                    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_ + "/no-bus"};
    std::vector<std::string> args = {TALMORA_TEST_PROGRAM, "-nobrowser", "-port", std::to_string(port_), "-dir",
                                     root_ + "/save"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (root_ + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }

  std::string slurp(const std::string& name) {
    std::ifstream in(root_ + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The console's address with suffix opened through xdg-open. The program
  // takes the first free port from port_ on, and a parallel test may have
  // taken port_ itself meanwhile.
  bool waitConsoleOpened(const std::string& suffix) {
    for (int i = 0; i < 500; ++i) {
      const std::string log = slurp("xdg-open.log");
      for (int p = port_; p < port_ + 20; ++p) {
        if (log.find("http://localhost:" + std::to_string(p) + "/" + suffix + "\n") != std::string::npos) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string root_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(ProgramTray, ThePanelIconOpensTheConsoleAndQuitsTheProgram) {
  watcher_ = std::make_unique<StandInWatcher>();
  startProgram();
  ASSERT_TRUE(watcher_->waitFor(1, 20s)) << slurp("out.txt");
  const std::string name = watcher_->items().front();
  auto call = [&](const std::string& path, const std::string& method, const std::vector<std::string>& args) {
    return gdbusCall(bus_->address(), name, path, method, args);
  };
  EXPECT_EQ(call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"}).exit, 0);
  EXPECT_TRUE(waitConsoleOpened("")) << slurp("xdg-open.log");
  EXPECT_EQ(call("/MenuBar", "com.canonical.dbusmenu.Event", {"2", "clicked", "<''>", "0"}).exit, 0);
  EXPECT_TRUE(waitConsoleOpened("?update=1")) << slurp("xdg-open.log");

  EXPECT_EQ(call("/MenuBar", "com.canonical.dbusmenu.Event", {"3", "clicked", "<''>", "0"}).exit, 0);
  int status = -1;
  for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(WIFEXITED(status)) << slurp("out.txt");
  pid_ = -1;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(slurp("out.txt").find("exit: tray"), std::string::npos);
}
}  // namespace
}  // namespace talmora::platform
#endif
