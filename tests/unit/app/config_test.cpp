#include "talmora/app/config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "talmora/testing/fault_env.h"
#include "talmora/util/fs.h"
#include "talmora/util/json.h"
#include "test_support.h"

namespace talmora {
namespace {

namespace fs = std::filesystem;

// Each test gets its own HOME and XDG_CONFIG_HOME and an English locale.
class ConfigTest : public ::testing::Test {
 protected:
  test::TempDir home_;
  test::EnvGuard homeEnv_{"HOME", home_.path()};
  test::EnvGuard xdgEnv_{"XDG_CONFIG_HOME", home_ / "cfg"};
  test::EnvGuard lcAll_{"LC_ALL", std::nullopt};
  test::EnvGuard lcMsg_{"LC_MESSAGES", std::nullopt};
  test::EnvGuard lang_{"LANG", std::string("en_GB.UTF-8")};
  bool migratedBefore_ = migrated;

  void TearDown() override { migrated = migratedBefore_; }

  std::string cfgFile() const { return home_ / "cfg/Talmora Transfer/config.json"; }
  std::string oldFile() const { return home_ / "cfg/Gladorvik/config.json"; }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(writeFileInPlace(Env::posix(), path, text, 0600));
  }
  std::string read(const std::string& path) {
    auto r = readFile(Env::posix(), path);
    return r ? *r : std::string("<missing>");
  }
  static unsigned mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
  }
};

const std::string kSecret64(64, 'a');

TEST_F(ConfigTest, FreshStartWritesACompleteFileInFieldOrder) {
  Config c = loadConfig(Env::posix());
  EXPECT_TRUE(std::regex_match(c.PIN, std::regex("[0-9]{6}")));
  EXPECT_TRUE(std::regex_match(c.Secret, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(c.Lang, "en");
  EXPECT_EQ(c.Outbox, "To Mac");
  EXPECT_FALSE(migrated);
  const std::string want = "{\n"
                           "  \"pin\": \"" + c.PIN + "\",\n"
                           "  \"secret\": \"" + c.Secret + "\",\n"
                           "  \"lang\": \"en\",\n"
                           "  \"outbox\": \"To Mac\",\n"
                           "  \"onedesk\": {\n"
                           "    \"enabled\": false,\n"
                           "    \"layout\": \"left\",\n"
                           "    \"cmdIsCtrl\": true,\n"
                           "    \"homeKey\": \"Ctrl+Alt+Home\",\n"
                           "    \"lockKey\": \"Ctrl+Alt+L\",\n"
                           "    \"port\": 8077,\n"
                           "    \"clipboard\": true,\n"
                           "    \"files\": true,\n"
                           "    \"acceptV1\": true\n"
                           "  }\n"
                           "}";
  EXPECT_EQ(read(cfgFile()), want);
  EXPECT_EQ(mode(cfgFile()), 0600u);
  EXPECT_EQ(mode(home_ / "cfg/Talmora Transfer"), 0700u);
  // A second start finds nothing to fill in and leaves the file alone.
  ASSERT_TRUE(writeFileInPlace(Env::posix(), cfgFile(), want, 0600));
  fs::last_write_time(cfgFile(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto before = fs::last_write_time(cfgFile());
  Config again = loadConfig(Env::posix());
  EXPECT_EQ(again.PIN, c.PIN);
  EXPECT_EQ(fs::last_write_time(cfgFile()), before);
}

TEST_F(ConfigTest, LanguageComesFromTheFileElseFromTheLocale) {
  struct Case {
    std::string fileLang;
    std::optional<std::string> lcAll, lcMessages, lang;
    std::string want;
  } cases[] = {
      {"de", std::nullopt, std::nullopt, std::string("ru_RU.UTF-8"), "ru"},
      {"en", std::nullopt, std::nullopt, std::string("ru_RU.UTF-8"), "en"},
      {"ru", std::nullopt, std::nullopt, std::string("C"), "ru"},
      {"", std::string("uk_UA.UTF-8"), std::string("en_US"), std::string("en_US"), "ru"},
      {"", std::string(""), std::string("be_BY"), std::string("en_US"), "ru"},
      {"", std::nullopt, std::nullopt, std::string("kk_KZ.UTF-8"), "ru"},
      {"", std::string("de_DE.UTF-8"), std::nullopt, std::string("ru_RU"), "en"},
      {"RU", std::nullopt, std::nullopt, std::string("C.UTF-8"), "en"},
      {"", std::nullopt, std::nullopt, std::nullopt, "en"},
  };
  for (const auto& tc : cases) {
    test::EnvGuard a("LC_ALL", tc.lcAll), m("LC_MESSAGES", tc.lcMessages), l("LANG", tc.lang);
    std::string text = "{\"pin\":\"1234\",\"secret\":\"" + kSecret64 + "\"";
    if (!tc.fileLang.empty()) text += ",\"lang\":\"" + tc.fileLang + "\"";
    write(cfgFile(), text + "}");
    Config c = loadConfig(Env::posix());
    EXPECT_EQ(c.Lang, tc.want) << tc.fileLang;
    EXPECT_EQ(c.Outbox, tc.want == "ru" ? "Для Mac" : "To Mac") << tc.fileLang;
    EXPECT_EQ(c.PIN, "1234");
  }
}

TEST_F(ConfigTest, InvalidOutboxNamesAreReplacedByTheDefault) {
  const std::string cases[] = {"CON", ".hidden", "a/b", "", std::string(101, 'x'), "tab\tname",
                               ".talmora-transfer-temp", "name.", "nul.txt"};
  for (const auto& name : cases) {
    write(cfgFile(), ordered_json{{"pin", "1234"}, {"secret", kSecret64}, {"lang", "en"},
                                  {"outbox", name}}.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    EXPECT_EQ(loadConfig(Env::posix()).Outbox, "To Mac") << name;
  }
  for (const std::string& ok : {std::string("Для Mac"), std::string(100, 'x'), std::string("My files")}) {
    write(cfgFile(), ordered_json{{"pin", "1234"}, {"secret", kSecret64}, {"lang", "ru"}, {"outbox", ok}}.dump());
    EXPECT_EQ(loadConfig(Env::posix()).Outbox, ok);
  }
}

TEST_F(ConfigTest, TakesPinAndSecretFromThePredecessorAndCopiesItsShareList) {
  write(cfgFile(), "{\"pin\":\"123\",\"secret\":\"" + kSecret64 + "\",\"lang\":\"ru\",\"outbox\":\"Out\"}");
  const std::string oldSecret(40, 'z');
  write(oldFile(), "{\"pin\":\"87654321\",\"secret\":\"" + oldSecret + "\",\"lang\":\"en\",\"outbox\":\"Elsewhere\"}");
  write(home_ / "cfg/Gladorvik/shared.json", "{\"refs\":[1]}");
  Config c = loadConfig(Env::posix());
  EXPECT_TRUE(migrated);
  EXPECT_EQ(c.PIN, "87654321");
  EXPECT_EQ(c.Secret, oldSecret);
  EXPECT_EQ(c.Lang, "ru");        // nothing else is taken over
  EXPECT_EQ(c.Outbox, "Out");
  EXPECT_EQ(read(home_ / "cfg/Talmora Transfer/shared.json"), "{\"refs\":[1]}");
  EXPECT_EQ(mode(home_ / "cfg/Talmora Transfer/shared.json"), 0600u);
  EXPECT_NE(read(cfgFile()).find("\"pin\": \"87654321\""), std::string::npos);
}

TEST_F(ConfigTest, MigrationNeverOverwritesAnExistingShareList) {
  write(home_ / "cfg/Talmora Transfer/shared.json", "mine");
  write(oldFile(), "{\"pin\":\"4321\",\"secret\":\"" + kSecret64 + "\"}");
  write(home_ / "cfg/Gladorvik/shared.json", "theirs");
  loadConfig(Env::posix());
  EXPECT_TRUE(migrated);
  EXPECT_EQ(read(home_ / "cfg/Talmora Transfer/shared.json"), "mine");
}

TEST_F(ConfigTest, PredecessorWithBadValuesOrTypesIsNotUsed) {
  const std::string bad[] = {
      "{\"pin\":\"12\",\"secret\":\"" + kSecret64 + "\"}",
      "{\"pin\":\"1234\",\"secret\":\"short\"}",
      "{\"pin\":\"1234\",\"secret\":\"" + kSecret64 + "\",\"keepText\":\"yes\"}",
      "{\"pin\":\"1234\",\"secret\":\"" + kSecret64 + "\"",
  };
  for (const auto& text : bad) {
    fs::remove(cfgFile());
    write(oldFile(), text);
    migrated = false;
    Config c = loadConfig(Env::posix());
    EXPECT_FALSE(migrated) << text;
    EXPECT_EQ(c.PIN.size(), 6u) << text;
    EXPECT_NE(c.Secret, kSecret64) << text;
  }
}

TEST_F(ConfigTest, ShortSecretIsReplacedAndThePinKept) {
  write(cfgFile(), "{\"pin\":\"4321\",\"secret\":\"0123456789abcdef\",\"lang\":\"en\",\"outbox\":\"To Mac\"}");
  Config c = loadConfig(Env::posix());
  EXPECT_FALSE(migrated);
  EXPECT_EQ(c.PIN, "4321");
  EXPECT_TRUE(std::regex_match(c.Secret, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(read(cfgFile()).find(c.Secret), std::string::npos);
}

TEST_F(ConfigTest, InvalidJsonCountsAsEmptyAndIsOverwritten) {
  write(cfgFile(), "{\"pin\": \"4321\", oops");
  Config c = loadConfig(Env::posix());
  EXPECT_NE(c.PIN, "4321");
  EXPECT_EQ(c.PIN.size(), 6u);
  EXPECT_NE(read(cfgFile()).find("\"pin\": \"" + c.PIN + "\""), std::string::npos);
}

TEST_F(ConfigTest, WrongTypedFieldIsLeftEmptyWhileOthersAreRead) {
  write(cfgFile(), "{\"pin\":1234,\"secret\":\"" + kSecret64 +
                       "\",\"lang\":\"ru\",\"outbox\":[\"x\"],\"keepText\":true,"
                       "\"onedesk\":{\"enabled\":\"yes\",\"layout\":\"right\",\"port\":8090.5,\"files\":false}}");
  Config c = loadConfig(Env::posix());
  EXPECT_EQ(c.PIN.size(), 6u);  // the number was not taken as a PIN
  EXPECT_EQ(c.Secret, kSecret64);
  EXPECT_EQ(c.Lang, "ru");
  EXPECT_EQ(c.Outbox, "Для Mac");
  EXPECT_TRUE(c.KeepText);
  EXPECT_FALSE(c.OneDesk.Enabled);
  EXPECT_EQ(c.OneDesk.Layout, "right");
  EXPECT_EQ(c.OneDesk.Port, 8077);
  EXPECT_EQ(c.OneDesk.Files, false);
  EXPECT_EQ(c.OneDesk.Clipboard, true);
  EXPECT_NE(read(cfgFile()).find("\"keepText\": true"), std::string::npos);
}

TEST_F(ConfigTest, DeskSectionGetsDefaultsOnlyWhenEntirelyEmpty) {
  const std::string head = "{\"pin\":\"1234\",\"secret\":\"" + kSecret64 + "\",\"lang\":\"en\",\"outbox\":\"To Mac\"";
  write(cfgFile(), head + "}");
  DeskConfig d = loadConfig(Env::posix()).OneDesk;
  EXPECT_EQ(d.Layout, "left");
  EXPECT_TRUE(d.CmdIsCtrl);
  EXPECT_EQ(d.Port, 8077);
  EXPECT_EQ(d.Clipboard, true);
  EXPECT_EQ(d.Files, true);
  EXPECT_EQ(d.AcceptV1, true);

  write(cfgFile(), head + ",\"onedesk\":{\"enabled\":true}}");
  d = loadConfig(Env::posix()).OneDesk;
  EXPECT_TRUE(d.Enabled);
  EXPECT_FALSE(d.CmdIsCtrl);  // read as false, kept
  EXPECT_EQ(d.Layout, "left");
  EXPECT_EQ(d.HomeKey, "Ctrl+Alt+Home");
  EXPECT_EQ(d.LockKey, "Ctrl+Alt+L");
  EXPECT_EQ(d.Port, 8077);
  EXPECT_EQ(d.Clipboard, true);
  // A settings file from before the setting existed accepts the first
  // handshake version, as the program did then.
  EXPECT_EQ(d.AcceptV1, true);
  EXPECT_NE(read(cfgFile()).find("\"enabled\": true"), std::string::npos);
  EXPECT_NE(read(cfgFile()).find("\"acceptV1\": true"), std::string::npos);

  // Off stays off; a wrong type reads as absent, so on.
  const struct {
    const char* value;
    bool want;
  } cases[] = {{"false", false}, {"true", true}, {"\"no\"", true}, {"null", true}};
  for (const auto& c : cases) {
    write(cfgFile(), head + ",\"onedesk\":{\"enabled\":true,\"acceptV1\":" + c.value + "}}");
    d = loadConfig(Env::posix()).OneDesk;
    EXPECT_EQ(d.AcceptV1, c.want) << c.value;
    EXPECT_EQ(decodeConfig(read(cfgFile())).OneDesk.AcceptV1, c.want) << c.value;
  }
}

TEST_F(ConfigTest, SettingsThatCannotBeWrittenAreStillComplete) {
  // A full disk: the file is created but nothing fits in it.
  FaultEnv env;
  env.diskFullAfter(0);
  Config c = loadConfig(env);
  EXPECT_TRUE(std::regex_match(c.PIN, std::regex("[0-9]{6}")));
  EXPECT_EQ(c.Secret.size(), 64u);
  EXPECT_EQ(c.Outbox, "To Mac");
  EXPECT_EQ(c.OneDesk.Port, 8077);
  EXPECT_FALSE(env.paths(FaultEnv::Op::write).empty()) << "the save was not attempted";
}

TEST_F(ConfigTest, ASaveThatDoesNotFitKeepsTheSettingsThatWereThere) {
  Config c = loadConfig(Env::posix());
  const std::string before = read(cfgFile());
  const std::string oldPIN = c.PIN;
  c.PIN = "97531";
  FaultEnv env;
  env.diskFullAfter(10);
  EXPECT_FALSE(saveConfig(c, env)) << "a save that did not fit passed for done";
  EXPECT_EQ(read(cfgFile()), before);
  EXPECT_EQ(loadConfig(Env::posix()).PIN, oldPIN);
  EXPECT_EQ(mode(cfgFile()), 0600u);
  EXPECT_TRUE(saveConfig(c, Env::posix()));
  EXPECT_EQ(loadConfig(Env::posix()).PIN, "97531");
  EXPECT_EQ(mode(cfgFile()), 0600u);
}

TEST_F(ConfigTest, AFailedCopyOfTheShareListLeavesNothingHalfWritten) {
  write(oldFile(), "{\"pin\":\"4321\",\"secret\":\"" + kSecret64 + "\"}");
  write(home_ / "cfg/Gladorvik/shared.json", "{\"refs\":[1,2,3]}");
  FaultEnv env;
  env.add({FaultEnv::Op::sync, EIO, 1, 1, "shared.json"});
  Config c = loadConfig(env);
  EXPECT_EQ(c.PIN, "4321");
  EXPECT_FALSE(fs::exists(home_ / "cfg/Talmora Transfer/shared.json"));
  EXPECT_FALSE(fs::exists(home_ / "cfg/Talmora Transfer/shared.json.tmp"));
}

TEST(NormalizeDeskConfig, FixesEachFieldIndependently) {
  DeskConfig d;
  d.Layout = "Left";
  d.HomeKey = "Nonsense+Key";
  d.Port = 70000;
  d.Clipboard = false;
  normalize(d);
  EXPECT_EQ(d.Layout, "left");
  EXPECT_EQ(d.HomeKey, "Nonsense+Key");
  EXPECT_EQ(d.LockKey, "Ctrl+Alt+L");
  EXPECT_EQ(d.Port, 8077);
  EXPECT_EQ(d.Clipboard, false);
  EXPECT_EQ(d.Files, true);
  EXPECT_EQ(d.AcceptV1, true);
  for (const char* l : {"left", "right", "above", "below"}) {
    DeskConfig e;
    e.Layout = l;
    e.Port = 1;
    normalize(e);
    EXPECT_EQ(e.Layout, l);
    EXPECT_EQ(e.Port, 1);
  }
  DeskConfig neg;
  neg.Port = -3;
  normalize(neg);
  EXPECT_EQ(neg.Port, 8077);
}

TEST(EncodeConfig, LeavesOptionalKeysOutAndEscapesLikeTheProgramsJson) {
  Config c;
  c.PIN = "1234";
  c.Secret = "s<&>\"\\\n";
  c.OneDesk = defaultDeskConfig();
  std::string s = encodeConfig(c);
  EXPECT_EQ(s, "{\n  \"pin\": \"1234\",\n  \"secret\": \"s\\u003c\\u0026\\u003e\\\"\\\\\\n\",\n"
               "  \"onedesk\": {\n    \"enabled\": false,\n    \"layout\": \"left\",\n"
               "    \"cmdIsCtrl\": true,\n    \"homeKey\": \"Ctrl+Alt+Home\",\n"
               "    \"lockKey\": \"Ctrl+Alt+L\",\n    \"port\": 8077\n  }\n}");
  bool clean = false;
  Config back = decodeConfig(s, &clean);
  EXPECT_TRUE(clean);
  EXPECT_EQ(back.Secret, c.Secret);
  EXPECT_EQ(back.OneDesk, c.OneDesk);
}

TEST_F(ConfigTest, LocationsFollowXdgThenHomeThenTheExecutable) {
  EXPECT_EQ(cfgPathFor("Talmora Transfer", "f.json"), home_ / "cfg/Talmora Transfer/config.json");
  EXPECT_EQ(dataDir(), home_ / "cfg/Talmora Transfer");
  {
    test::EnvGuard x("XDG_CONFIG_HOME", std::string("relative/dir"));
    EXPECT_EQ(cfgPathFor("Gladorvik", "g.json"), home_ / ".config/Gladorvik/config.json");
  }
  {
    test::EnvGuard x("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(cfgPathFor("Gladorvik", "g.json"), home_ / ".config/Gladorvik/config.json");
    test::EnvGuard h("HOME", std::nullopt);
    EXPECT_EQ(cfgPathFor("Gladorvik", "g.json"), executableDir() + "/g.json");
    EXPECT_EQ(defaultSaveDir(), executableDir() + "/Talmora Transfer");
  }
  EXPECT_EQ(defaultSaveDir(), home_ / "Downloads/Talmora Transfer");
}

TEST(RandomPIN, IsAlwaysSixDigits) {
  for (int i = 0; i < 200; ++i) {
    std::string p = randomPIN();
    ASSERT_TRUE(std::regex_match(p, std::regex("[0-9]{6}"))) << p;
    ASSERT_TRUE(validPIN(p));
  }
}

TEST(ValidPIN, AcceptsFourToEightAsciiDigits) {
  for (const char* ok : {"1234", "12345", "00000000"}) EXPECT_TRUE(validPIN(ok)) << ok;
  for (const char* bad : {"123", "123456789", "12a4", "", " 1234", "１２３４"}) EXPECT_FALSE(validPIN(bad)) << bad;
}

}  // namespace
}  // namespace talmora
