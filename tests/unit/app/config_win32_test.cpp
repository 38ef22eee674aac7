#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "talmora/app/config.h"
#include "talmora/app/globals.h"
#include "talmora/util/fs.h"
#include "talmora/util/json.h"
#include "talmora/util/utf.h"
#include "test_support.h"

// The settings' places and language on Windows: %APPDATA%, %USERPROFILE%
// and the interface language, as a user's environment gives them.
namespace talmora {
namespace {

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  if (SHGetKnownFolderPath(id, 0, nullptr, &p) != S_OK) return "";
  std::string out = utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(p)));
  CoTaskMemFree(p);
  return out;
}

// The environment a user's session has (here the Wine prefix's own): its
// APPDATA is the roaming application-data folder, its USERPROFILE the home.
TEST(UserFolders, AreThoseOfTheSessionsEnvironment) {
  const std::string roaming = knownFolder(FOLDERID_RoamingAppData), profile = knownFolder(FOLDERID_Profile);
  ASSERT_FALSE(roaming.empty());
  ASSERT_EQ(test::getEnvVar("APPDATA").value_or(""), roaming);
  ASSERT_EQ(test::getEnvVar("USERPROFILE").value_or(""), profile);
  EXPECT_EQ(configPath(), roaming + "\\Talmora Transfer\\config.json");
  EXPECT_EQ(defaultSaveDir(), profile + "\\Downloads\\Talmora Transfer");
}

// A user of the test's own: a profile with a Cyrillic name, since the
// names reach the program in UTF-16 and must reach the files unchanged.
class WindowsUser : public ::testing::Test {
 protected:
  test::TempDir dir_;
  const std::string profile_ = winPath(dir_.path()) + "\\\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd";  // Иван
  const std::string appData_ = profile_ + "\\AppData\\Roaming";
  test::EnvGuard appDataEnv_{"APPDATA", appData_};
  test::EnvGuard profileEnv_{"USERPROFILE", profile_};
  bool migratedBefore_ = migrated;

  void TearDown() override { migrated = migratedBefore_; }

  static std::string winPath(std::string p) {
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }
};

TEST_F(WindowsUser, SettingsLiveInTheRoamingAppDataFolder) {
  EXPECT_EQ(configPath(), appData_ + "\\Talmora Transfer\\config.json");
  EXPECT_EQ(dataDir(), appData_ + "\\Talmora Transfer");
  EXPECT_EQ(cfgPathFor("Gladorvik", "gladorvik-config.json"), appData_ + "\\Gladorvik\\config.json");
  EXPECT_EQ(defaultSaveDir(), profile_ + "\\Downloads\\Talmora Transfer");
}

TEST_F(WindowsUser, WithoutTheFoldersTheExecutablesFolderServes) {
  test::EnvGuard noAppData("APPDATA", std::nullopt);
  test::EnvGuard noProfile("USERPROFILE", std::nullopt);
  EXPECT_EQ(configPath(), executableDir() + "\\talmora-transfer-config.json");
  EXPECT_EQ(defaultSaveDir(), executableDir() + "\\Talmora Transfer");
}

TEST_F(WindowsUser, AFreshStartWritesTheSettingsThereAndTakesOverThePredecessors) {
  Env& env = Env::win32();
  ASSERT_TRUE(makeDirs(env, appData_ + "\\Gladorvik", 0700));
  const std::string secret(64, 'b');
  ASSERT_TRUE(writeFileInPlace(env, appData_ + "\\Gladorvik\\config.json",
                               "{\"pin\":\"4321\",\"secret\":\"" + secret + "\"}"));
  ASSERT_TRUE(writeFileInPlace(env, appData_ + "\\Gladorvik\\shared.json", "{\"refs\":[]}"));
  const Config c = loadConfig(env);
  EXPECT_EQ(c.PIN, "4321");
  EXPECT_EQ(c.Secret, secret);
  EXPECT_TRUE(migrated);
  auto text = readFile(env, appData_ + "\\Talmora Transfer\\config.json");
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, encodeConfig(c));
  auto shared = readFile(env, appData_ + "\\Talmora Transfer\\shared.json");
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, "{\"refs\":[]}");
}

// The interface language Wine reports follows LANG; the test program runs
// once per language with TALMORA_EXPECT_UI_LANG naming what it must find
// (tests/windows/CMakeLists.txt). A fresh settings file takes it, and the
// outbox name of that language.
TEST_F(WindowsUser, TheLanguageFollowsTheUsersInterfaceLanguage) {
  const auto want = test::getEnvVar("TALMORA_EXPECT_UI_LANG");
  if (!want) GTEST_SKIP() << "run with TALMORA_EXPECT_UI_LANG (the windows.test_app.lang_* tests do)";
  EXPECT_EQ(systemLang(), *want);
  const Config c = loadConfig(Env::win32());
  EXPECT_EQ(c.Lang, *want);
  EXPECT_EQ(c.Outbox, *want == "ru" ? "\xd0\x94\xd0\xbb\xd1\x8f Mac" : "To Mac");
  auto saved = parseJSON(*readFile(Env::win32(), configPath()));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["lang"], *want);
}

}  // namespace
}  // namespace talmora
