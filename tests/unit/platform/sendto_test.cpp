#include "talmora/platform/sendto.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "stub_programs.h"
#include "talmora/testing/fault_env.h"
#include "talmora/util/fs.h"

namespace talmora::platform {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Runs a program with the system's PATH and its output kept.
Result<ProgramOutput> runTool(const Argv& argv) { return Env::posix().runOutput(argv, 1 << 16); }

class SendToTest : public ::testing::Test {
 protected:
  TempFolder dir;
  std::string dataHome, exe, log;

  void SetUp() override {
    dataHome = dir / "data home";
    // Every character that a desktop entry, a shell or a "%" code could
    // take for its own.
    const std::string folder = dir / "it's 100% \"odd\" $HOME `x` \\ here";
    fs::create_directories(folder);
    exe = folder + "/talmora-transfer";
    log = dir / "log";
    ::setenv("STUB_LOG", log.c_str(), 1);
    StubPrograms::write(exe, "exit 0");
  }
  void TearDown() override { ::unsetenv("STUB_LOG"); }

  std::string read(std::string_view rel) { return readFile(Env::posix(), dataHome + "/" + std::string(rel)).value(); }

  // The program's recorded calls, once `n` have arrived: GLib starts a
  // program without waiting for it.
  std::vector<Argv> programCalls(size_t n) {
    auto calls = StubPrograms::parseLog(log);
    for (int i = 0; i < 1000 && calls.size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      calls = StubPrograms::parseLog(log);
    }
    return calls;
  }
};

TEST_F(SendToTest, NamesFollowTheLanguage) {
  EXPECT_EQ(sendToEntryFor("en").name, "Talmora Transfer to Mac");
  EXPECT_EQ(sendToEntryFor("en").description, "Show files on the Mac via Talmora Transfer");
  EXPECT_EQ(sendToEntryFor("ru").name, "Talmora Transfer на Mac");
  EXPECT_EQ(sendToEntryFor("ru").description, "Показать файлы на Mac через Talmora Transfer");
  EXPECT_EQ(sendToEntryFor("de").name, "Talmora Transfer to Mac");
}

TEST_F(SendToTest, QuotingFollowsTheDesktopEntryAndShellRules) {
  struct Case {
    std::string_view in, exec, string, shell;
  } cases[] = {
      {"/usr/bin/x", "\"/usr/bin/x\"", "/usr/bin/x", "'/usr/bin/x'"},
      {"/a b/it's", "\"/a b/it's\"", "/a b/it's", "'/a b/it'\\''s'"},
      {"/100%", "\"/100%%\"", "/100%", "'/100%'"},
      {"/\"q\"$v`c`\\", "\"/\\\"q\\\"\\$v\\`c\\`\\\\\"", "/\"q\"$v`c`\\\\", "'/\"q\"$v`c`\\'"},
      {" lead\ttab\nline", "\" lead\ttab\nline\"", "\\slead\\ttab\\nline", "' lead\ttab\nline'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktopExecArg(c.in), c.exec) << c.in;
    EXPECT_EQ(desktopString(c.in), c.string) << c.in;
    EXPECT_EQ(shellQuote(c.in), c.shell) << c.in;
  }
}

TEST_F(SendToTest, EveryEntryStartsTheProgramWithTheChosenFiles) {
  ASSERT_TRUE(addSendTo(Env::posix(), dataHome, exe, sendToEntryFor("en")));
  const std::string chosen1 = dir / "a file.txt", chosen2 = dir / "it's 50% done";

  // The desktop entry and Dolphin's menu, read by desktop-file-validate and
  // started by GLib the way a desktop starts them.
  const std::string launcher = dataHome + "/" + std::string(kSendToDesktop);
  const std::string menu = dataHome + "/" + std::string(kSendToServiceMenu);
  for (const std::string& entry : {launcher, menu}) {
    auto v = runTool({"desktop-file-validate", entry});
    ASSERT_TRUE(v) << "desktop-file-validate is missing";
    EXPECT_TRUE(v->status.ok()) << entry << "\n" << v->out;
  }
  const std::string text = read(kSendToDesktop);
  EXPECT_NE(text.find("Name=Talmora Transfer to Mac\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Comment=Show files on the Mac via Talmora Transfer\n"), std::string::npos) << text;
  auto launched = runTool({"gio", "launch", launcher, chosen1, chosen2});
  ASSERT_TRUE(launched) << "gio is missing";
  ASSERT_TRUE(launched->status.ok()) << launched->out;

  // Dolphin's Exec is the same line; GLib starts it from an entry of its own.
  const std::string menuText = read(kSendToServiceMenu);
  const size_t exec = menuText.find("Exec=");
  ASSERT_NE(exec, std::string::npos);
  const std::string copy = dir / "menu-exec.desktop";
  ASSERT_TRUE(writeFileInPlace(Env::posix(), copy,
                               "[Desktop Entry]\nType=Application\nName=x\n" + menuText.substr(exec)));
  auto fromMenu = runTool({"gio", "launch", copy, chosen1, chosen2});
  ASSERT_TRUE(fromMenu);
  ASSERT_TRUE(fromMenu->status.ok()) << fromMenu->out;

  // Nautilus runs its script, and Nemo the script beside its action, with
  // the files as arguments.
  const std::string script = dataHome + "/" + std::string(kSendToScripts) + "/Talmora Transfer to Mac";
  const std::string nemoScript = dataHome + "/" + std::string(kSendToNemoScript);
  for (const std::string& s : {script, nemoScript}) {
    EXPECT_EQ(Env::posix().stat(s)->mode, 0755u) << s;
    auto r = Env::posix().run({s, chosen1, chosen2});
    ASSERT_TRUE(r) << s;
    EXPECT_TRUE(r->ok()) << s;
  }
  EXPECT_NE(read(kSendToNemoAction).find("\nExec=<talmora-transfer-sendto %F>\n"), std::string::npos);

  const Argv want = {"talmora-transfer", chosen1, chosen2};
  EXPECT_EQ(programCalls(4), (std::vector<Argv>{want, want, want, want}));
}

TEST_F(SendToTest, ALanguageChangeReplacesTheOtherLanguagesItems) {
  ASSERT_TRUE(addSendTo(Env::posix(), dataHome, exe, sendToEntryFor("en")));
  ASSERT_TRUE(addSendTo(Env::posix(), dataHome, exe, sendToEntryFor("ru")));
  const std::string scripts = dataHome + "/" + std::string(kSendToScripts);
  EXPECT_FALSE(fs::exists(scripts + "/Talmora Transfer to Mac"));
  EXPECT_TRUE(fs::exists(scripts + "/Talmora Transfer на Mac"));
  EXPECT_NE(read(kSendToDesktop).find("Name=Talmora Transfer на Mac\n"), std::string::npos);
  EXPECT_NE(read(kSendToServiceMenu).find("Name=Talmora Transfer на Mac\n"), std::string::npos);
  EXPECT_NE(read(kSendToNemoAction).find("Comment=Показать файлы на Mac через Talmora Transfer\n"), std::string::npos);
  // Repeating the command replaces the items; nothing else is left beside them.
  ASSERT_TRUE(addSendTo(Env::posix(), dataHome, exe, sendToEntryFor("ru")));
  size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(dataHome)) n += e.is_regular_file();
  EXPECT_EQ(n, 5u);
}

TEST_F(SendToTest, AFolderThatCannotBeWrittenIsSendtoFailed) {
  ASSERT_TRUE(writeFileInPlace(Env::posix(), dataHome, "a file where the folder should be"));
  Status st = addSendTo(Env::posix(), dataHome, exe, sendToEntryFor("en"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().key, "sendto_failed");

  FaultEnv env;
  env.add({FaultEnv::Op::rename, ENOSPC, 1, 1, "nemo"});
  Status late = addSendTo(env, dir / "other", exe, sendToEntryFor("en"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().key, "sendto_failed");
  EXPECT_EQ(late.error().code, ENOSPC);
}

TEST(SendToProgram, OwnPathIsThisExecutable) {
  auto p = ownProgramPath();
  ASSERT_TRUE(p);
  EXPECT_EQ(fs::path(*p).filename(), "test_platform");
  EXPECT_TRUE(fs::exists(*p));
}

TEST(SendToHome, XdgDataHomeWhenAbsoluteElseTheHomeFolder) {
  const char* oldX = std::getenv("XDG_DATA_HOME");
  const char* oldH = std::getenv("HOME");
  const std::string keepX = oldX ? oldX : "", keepH = oldH ? oldH : "";
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    const char* want;  // nullptr: an error
  } cases[] = {
      {"/data", "/home/u", "/data"},
      {"relative/data", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    auto got = userDataHome();
    if (c.want) {
      ASSERT_TRUE(got) << (c.xdg ? c.xdg : "(unset)");
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(got);
    }
  }
  oldX ? ::setenv("XDG_DATA_HOME", keepX.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  oldH ? ::setenv("HOME", keepH.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace talmora::platform
