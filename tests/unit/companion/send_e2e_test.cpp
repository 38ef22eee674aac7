// `talmora-desk-companion send` against the real companion and program (the
// program on a private X server, the companion from 127.0.0.2 without a
// display): files and a folder land byte for byte in the PC's save folder
// and the PC hears of them over the link; an upload cut by the program's end
// resumes from what the PC holds; and `send` reaches only a live companion
// of this user through a private socket.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "talmora/testing/child_proc.h"
#include "talmora/testing/free_port.h"
#include "talmora/testing/temp_dir.h"
#include "x_fixture.h"

namespace talmora::companion {
namespace {

using namespace std::chrono_literals;
using talmora::testing::ChildProc;
namespace fs = std::filesystem;
namespace xt = platform::testing;

constexpr const char* kPin = "482193";

using talmora::testing::freePort;

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The companion's side of a test: its folders, the companion and `send`.
class Me {
 public:
  explicit Me(const TempFolder& tmp) : tmp_(tmp) {
    fs::create_directories(tmp_ / "me/run");
    fs::permissions(tmp_ / "me/run", fs::perms::owner_all, fs::perm_options::replace);
  }
  fs::path run() const { return tmp_ / "me/run"; }
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> e = {"DISPLAY=", "XDG_CONFIG_HOME=" + (tmp_ / "me/cfg"), "HOME=" + (tmp_ / "me/home"),
                                  "XDG_RUNTIME_DIR=" + run().string()};
    // An extra entry replaces the one of its name.
    for (const auto& x : extra) {
      const std::string name = x.substr(0, x.find('=') + 1);
      std::erase_if(e, [&](const std::string& have) { return have.starts_with(name); });
      e.push_back(x);
    }
    return e;
  }
  std::unique_ptr<ChildProc> companion(uint16_t deskPort, std::vector<std::string> extraEnv = {}) const {
    return std::make_unique<ChildProc>(
        std::vector<std::string>{TALMORA_COMPANION, "--pc", "127.0.0.2", "--port", std::to_string(deskPort), "--pin",
                                 kPin, "--name", "laptop", "--dir", tmp_ / "me/dl"},
        env(std::move(extraEnv)));
  }
  // `send` with these paths, run to its end.
  std::unique_ptr<ChildProc> send(const std::vector<std::string>& paths, std::vector<std::string> extraEnv = {}) {
    std::vector<std::string> argv = {TALMORA_COMPANION, "send"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    auto p = std::make_unique<ChildProc>(argv, env(std::move(extraEnv)));
    status = p->waitExit(60s);
    return p;
  }
  int status = -1;  // of the last send, as waitpid gives it

 private:
  const TempFolder& tmp_;
};

class SendE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    pcX_ = xt::Xvfb::start(&why);
    ASSERT_TRUE(pcX_) << why;
    deskPort_ = freePort();
    httpPort_ = freePort();
    fs::create_directories(tmp_ / "pc/cfg/Talmora Transfer");
    std::ofstream(tmp_ / "pc/cfg/Talmora Transfer/config.json")
        << R"({"port":)" << httpPort_ << R"(,"pin":")" << kPin << R"(","onedesk":{"enabled":true,"port":)" << deskPort_
        << "}}";
    startPc();
  }
  void startPc() {
    pc_ = std::make_unique<ChildProc>(
        std::vector<std::string>{TALMORA_PROGRAM, "-nobrowser", "-dir", tmp_ / "pc/save", "-port",
                                 std::to_string(httpPort_)},
        std::vector<std::string>{"DISPLAY=" + pcX_->display(), "HOME=" + (tmp_ / "pc/home"),
                                 "XDG_CONFIG_HOME=" + (tmp_ / "pc/cfg"), "LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES="});
    ASSERT_FALSE(pc_->wait("  Raz udiz is on").empty()) << pc_->outText() << pc_->errText();
  }
  fs::path save() const { return tmp_ / "pc/save"; }

  TempFolder tmp_;
  Me me_{tmp_};
  std::unique_ptr<xt::Xvfb> pcX_;
  uint16_t deskPort_ = 0, httpPort_ = 0;
  std::unique_ptr<ChildProc> pc_;
};

TEST_F(SendE2E, FilesAndAFolderLandByteForByteAndThePcHearsOfThem) {
  const fs::path src = tmp_ / "src";
  const std::string one = randomBytes(300000, 1), report = "Отчёт за год\n", a = randomBytes(70000, 2);
  const std::string uname = "Отчёт é.txt";
  writeFile(src / "one.bin", one);
  writeFile(src / uname, report);
  writeFile(src / "Photos/a.jpg", a);
  writeFile(src / "Photos/2024/b.jpg", "");
  auto c = me_.companion(deskPort_);
  ASSERT_FALSE(c->wait("connected to ").empty()) << c->outText() << c->errText();

  // Relative paths are the sender's: resolved against its own folder.
  const fs::path here = fs::current_path();
  fs::current_path(src);
  auto s = me_.send({"one.bin", uname, "Photos/"});
  fs::current_path(here);
  EXPECT_EQ(exitCode(me_.status), 0) << s->outText() << s->errText();
  const auto taken = s->lines("sending ");
  ASSERT_EQ(taken.size(), 3u) << s->outText();
  EXPECT_EQ(taken[0], "sending " + (src / "one.bin").string() + " (300000 bytes)");
  EXPECT_NE(taken[1].find(uname), std::string::npos) << taken[1];
  EXPECT_NE(taken[2].find("Photos/: 2 files (70000 bytes)"), std::string::npos) << taken[2];

  // The report of the whole batch over the link comes after its last file.
  ASSERT_FALSE(pc_->wait("  Raz udiz: received 4 files from the Mac", false, 30s).empty()) << pc_->outText()
                                                                                          << c->outText();
  EXPECT_TRUE(readAll(save() / "one.bin") == one);
  EXPECT_EQ(readAll(save() / uname), report);
  EXPECT_TRUE(readAll(save() / "Photos/a.jpg") == a);
  EXPECT_TRUE(fs::is_regular_file(save() / "Photos/2024/b.jpg"));
  EXPECT_FALSE(c->wait("sent " + uname + " (" + std::to_string(report.size()) + " bytes)").empty()) << c->outText();
  EXPECT_FALSE(c->wait("sent Photos/2024/b.jpg (0 bytes)").empty()) << c->outText();
  EXPECT_FALSE(pc_->wait("  Received: " + uname).empty()) << pc_->outText();

  // Paths that cannot be sent are refused one by one, and nothing goes for them.
  auto bad = me_.send({(src / "missing.txt").string(), "/dev/null", (src / "one.bin").string()});
  EXPECT_EQ(exitCode(me_.status), 1);
  EXPECT_NE(bad->errText().find("missing.txt does not exist; nothing is sent for it"), std::string::npos)
      << bad->errText();
  EXPECT_NE(bad->errText().find("/dev/null is neither a file nor a folder"), std::string::npos) << bad->errText();
  EXPECT_EQ(bad->lines("sending ").size(), 1u) << bad->outText();
  // The file already there is not sent twice.
  EXPECT_FALSE(c->wait("one.bin is already on the PC").empty()) << c->outText();
  EXPECT_FALSE(fs::exists(save() / "missing.txt"));
}

TEST_F(SendE2E, AnUploadCutByTheProgramsEndGoesOnFromWhatThePcHolds) {
  const std::string big = randomBytes(32 << 20, 3);
  writeFile(tmp_ / "src/big.bin", big);
  auto c = me_.companion(deskPort_, {"TALMORA_COMPANION_MAX_RATE=4000000"});
  ASSERT_FALSE(c->wait("connected to ").empty()) << c->outText() << c->errText();
  me_.send({tmp_ / "src/big.bin"});
  ASSERT_EQ(exitCode(me_.status), 0);

  const fs::path temp = save() / ".talmora-transfer-temp";
  auto partSize = [&]() -> int64_t {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(temp, ec))
      if (e.path().extension() == ".part") return static_cast<int64_t>(e.file_size(ec));
    return 0;
  };
  ASSERT_TRUE(xt::eventually([&] { return partSize() > 0; }, 20s)) << c->outText();
  pc_->stop();
  const int64_t held = partSize();
  ASSERT_GT(held, 0);
  ASSERT_LT(held, static_cast<int64_t>(big.size())) << "the upload ended before the program did";
  ASSERT_FALSE(c->wait("upload of big.bin broke off: ", false, 30s).empty()) << c->outText();
  startPc();
  // The companion asks the PC what it holds and sends only the rest.
  EXPECT_FALSE(c->wait("resuming big.bin at " + std::to_string(held) + " bytes", false, 60s).empty())
      << c->outText();
  ASSERT_FALSE(c->wait("sent big.bin (", false, 60s).empty()) << c->outText();
  EXPECT_TRUE(readAll(save() / "big.bin") == big);
}

// No program needed: the companion serves the socket while it looks for the PC.
TEST(SendSocketE2E, SendReachesOnlyALiveCompanionOfThisUser) {
  TempFolder tmp;
  Me me(tmp);
  const fs::path src = tmp / "a.txt";
  writeFile(src, "a");
  const uint16_t nobody = freePort();

  auto none = me.send({src});
  EXPECT_EQ(exitCode(me.status), 1);
  EXPECT_NE(none->errText().find("no companion is running"), std::string::npos) << none->errText();

  // A companion killed outright leaves its socket file: still nobody there,
  // and the next companion replaces it.
  {
    auto c = me.companion(nobody);
    ASSERT_TRUE(xt::eventually([&] { return fs::exists(me.run() / "talmora-desk-companion.sock"); }, 20s))
        << c->outText();
    struct stat st {};
    ASSERT_EQ(::stat((me.run() / "talmora-desk-companion.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::kill(c->pid(), SIGKILL);
    c->waitExit();
  }
  ASSERT_TRUE(fs::exists(me.run() / "talmora-desk-companion.sock"));
  auto stale = me.send({src});
  EXPECT_EQ(exitCode(me.status), 1);
  EXPECT_NE(stale->errText().find("no companion is running"), std::string::npos) << stale->errText();

  auto c = me.companion(nobody);
  ASSERT_FALSE(c->wait("waiting for ").empty()) << c->outText();
  // A second companion of the same user leaves the socket to the first.
  auto second = me.companion(nobody);
  EXPECT_FALSE(second->wait("send goes to the companion that already runs").empty()) << second->outText();
  second.reset();
  auto ok = me.send({src});
  EXPECT_EQ(exitCode(me.status), 0) << ok->errText();
  EXPECT_FALSE(ok->wait("sending " + src.string()).empty()) << ok->outText();
  EXPECT_FALSE(c->wait("waiting for the connection to the PC before sending").empty()) << c->outText();

  // A runtime folder that others could enter, or none at all: refused on both ends.
  fs::permissions(me.run(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  auto open = me.send({src});
  EXPECT_EQ(exitCode(me.status), 1);
  EXPECT_NE(open->errText().find("has mode 0750, not 0700"), std::string::npos) << open->errText();
  auto third = me.companion(nobody);
  EXPECT_FALSE(third->wait("send is off: XDG_RUNTIME_DIR ").empty()) << third->outText();
  auto unset = me.send({src}, {"XDG_RUNTIME_DIR="});
  EXPECT_EQ(exitCode(me.status), 1);
  EXPECT_NE(unset->errText().find("XDG_RUNTIME_DIR is not set"), std::string::npos) << unset->errText();
}

}  // namespace
}  // namespace talmora::companion
