#include "talmora/platform/send_to.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dbus_fixture.h"

namespace talmora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SendTo, ExecArgumentsAreQuotedAsDesktopEntriesWant) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/usr/bin/talmora-transfer", "\"/usr/bin/talmora-transfer\""},
      {"/opt/it's here/t t", "\"/opt/it's here/t t\""},
      {"/a \"b\"/c", "\"/a \\\"b\\\"/c\""},
      {"/100%/x", "\"/100%%/x\""},
      {"/$HOME/`x`", "\"/\\$HOME/\\`x\\`\""},
      {"/back\\slash", "\"/back\\\\slash\""},
  };
  for (auto& c : cases) EXPECT_EQ(desktopExecArg(c.in), c.want) << c.in;
  // As the value of a key, a backslash is escaped once more.
  EXPECT_EQ(desktopString(desktopExecArg("/back\\slash")), "\"/back\\\\\\\\slash\"");
  EXPECT_EQ(desktopString("two\nlines"), "two\\nlines");
  EXPECT_EQ(desktopString(" lead"), "\\slead");
}

TEST(SendTo, NamesFollowTheInterfaceLanguage) {
  EXPECT_EQ(sendToNames("ru").name, "Talmora Transfer на Mac");
  EXPECT_EQ(sendToNames("ru").description, "Показать файлы на Mac через Talmora Transfer");
  EXPECT_EQ(sendToNames("en").name, "Talmora Transfer to Mac");
  EXPECT_EQ(sendToNames("de").description, "Show files on the Mac via Talmora Transfer");
}

TEST(SendTo, DataHomeIsTheXdgFolderOrTheDefault) {
  const char* h = std::getenv("HOME");
  const std::string home = h ? h : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(dataHome(), "/data/home");
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(dataHome(), "/home/someone/.local/share");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(dataHome(), "/home/someone/.local/share");
  setenv("HOME", home.c_str(), 1);
}

// The entries for a program whose path holds a quote, spaces, "%" and "$",
// started as the desktop starts them.
class SendToInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::current_path() / "sendto-test-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(t.data()));
    root_ = t;
    fs::create_directories(root_ + "/it's 100% $here");
    exe_ = root_ + "/it's 100% $here/talmora transfer";
    log_ = root_ + "/args.log";
    std::ofstream(exe_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log_ + "'\n";
    ::chmod(exe_.c_str(), 0755);
    data_ = root_ + "/data";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string logOf(size_t lines) {
    std::string s;
    for (int i = 0; i < 500; i++) {
      std::ifstream in(log_);
      s.assign(std::istreambuf_iterator<char>(in), {});
      if (size_t(std::count(s.begin(), s.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(10ms);
    }
    return s;
  }

  std::string root_, exe_, log_, data_;
};

TEST_F(SendToInstall, EveryEntryIsWrittenValidAndStartsTheProgramWithTheFiles) {
  ASSERT_TRUE(addSendTo(exe_, sendToNames("en"), data_));
  const std::string entry = data_ + "/applications/talmora-transfer-sendto.desktop";
  const std::string menu = data_ + "/kio/servicemenus/talmora-transfer-sendto.desktop";
  const std::string nemo = data_ + "/nemo/actions/talmora-transfer-sendto.nemo_action";
  const std::string script = data_ + "/nautilus/scripts/Talmora Transfer to Mac";
  for (auto& f : {entry, menu, nemo, script}) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::status(menu).permissions() == (fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec))
      << "Dolphin runs only executable service menus";

  auto v = testing::run({"desktop-file-validate", entry});
  EXPECT_EQ(v.exit, 0) << v.out;

  // Started as a desktop starts it: gio reads the entry and runs its Exec.
  const std::string a = root_ + "/a file.txt", b = root_ + "/b's \"x\" 50%.txt";
  auto r = testing::run({"gio", "launch", entry, a, b});
  ASSERT_EQ(r.exit, 0) << r.out;
  EXPECT_EQ(logOf(2), a + "\n" + b + "\n");
  // Nautilus runs its script with the files as arguments.
  r = testing::run({script, a});
  ASSERT_EQ(r.exit, 0) << r.out;
  EXPECT_EQ(logOf(3), a + "\n" + b + "\n" + a + "\n");
}

TEST_F(SendToInstall, AddingAgainInTheOtherLanguageReplacesTheEntries) {
  ASSERT_TRUE(addSendTo(exe_, sendToNames("en"), data_));
  ASSERT_TRUE(addSendTo(exe_, sendToNames("ru"), data_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ + "/nautilus/scripts/Talmora Transfer to Mac")));
  EXPECT_TRUE(fs::exists(data_ + "/nautilus/scripts/Talmora Transfer на Mac"));
  std::ifstream in(data_ + "/applications/talmora-transfer-sendto.desktop");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(s.find("Name=Talmora Transfer на Mac\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("to Mac"), std::string::npos) << s;
}

TEST_F(SendToInstall, AFolderThatCannotBeWrittenIsAnError) {
  std::ofstream(root_ + "/file") << "x";
  EXPECT_FALSE(addSendTo(exe_, sendToNames("en"), root_ + "/file"));
}

}  // namespace
}  // namespace talmora::platform
