#include "talmora/app/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talmora {
namespace {

struct FlagCase {
  std::vector<std::string> args;
  bool ok;
  int exitCode;
  std::function<void(const Flags&)> check;
  std::string errHas;  // a complaint the parser must write
};

TEST(ParseFlags, AcceptsGoStyleSyntaxAndReportsExitCodes) {
  const FlagCase cases[] = {
      {{}, true, 0, [](const Flags& f) {
         EXPECT_EQ(f.port, 8080);
         EXPECT_EQ(f.dir, "");
         EXPECT_FALSE(f.nobrowser);
         EXPECT_FALSE(f.updated);
         EXPECT_TRUE(f.args.empty());
       }, ""},
      {{"-port", "8081"}, true, 0, [](const Flags& f) { EXPECT_EQ(f.port, 8081); }, ""},
      {{"-port=8082"}, true, 0, [](const Flags& f) { EXPECT_EQ(f.port, 8082); }, ""},
      {{"--port", "8083"}, true, 0, [](const Flags& f) { EXPECT_EQ(f.port, 8083); }, ""},
      {{"--port=8084"}, true, 0, [](const Flags& f) { EXPECT_EQ(f.port, 8084); }, ""},
      {{"-nobrowser", "-updated"}, true, 0, [](const Flags& f) {
         EXPECT_TRUE(f.nobrowser);
         EXPECT_TRUE(f.updated);
       }, ""},
      {{"-nobrowser=false", "-updated=true"}, true, 0, [](const Flags& f) {
         EXPECT_FALSE(f.nobrowser);
         EXPECT_TRUE(f.updated);
       }, ""},
      // A bool flag alone never swallows the next argument.
      {{"-nobrowser", "false"}, true, 0, [](const Flags& f) {
         EXPECT_TRUE(f.nobrowser);
         EXPECT_EQ(f.args, std::vector<std::string>{"false"});
       }, ""},
      {{"-dir", "/tmp/in box", "-pin=1234", "-updateurl", "http://127.0.0.1:1/m.json"}, true, 0,
       [](const Flags& f) {
         EXPECT_EQ(f.dir, "/tmp/in box");
         EXPECT_EQ(f.pin, "1234");
         EXPECT_EQ(f.updateurl, "http://127.0.0.1:1/m.json");
       }, ""},
      {{"-dir=", "x"}, true, 0, [](const Flags& f) {
         EXPECT_EQ(f.dir, "");
         EXPECT_EQ(f.args, std::vector<std::string>{"x"});
       }, ""},
      // The value of a string flag may itself start with a dash.
      {{"-pin", "-5"}, true, 0, [](const Flags& f) { EXPECT_EQ(f.pin, "-5"); }, ""},
      {{"a.txt", "-port", "9"}, true, 0, [](const Flags& f) {
         EXPECT_EQ(f.port, 8080);
         EXPECT_EQ(f.args, (std::vector<std::string>{"a.txt", "-port", "9"}));
       }, ""},
      {{"--", "-port", "9"}, true, 0, [](const Flags& f) {
         EXPECT_EQ(f.port, 8080);
         EXPECT_EQ(f.args, (std::vector<std::string>{"-port", "9"}));
       }, ""},
      {{"-", "x"}, true, 0, [](const Flags& f) {
         EXPECT_EQ(f.args, (std::vector<std::string>{"-", "x"}));
       }, ""},
      {{"-h"}, false, 0, nullptr, "-port int"},
      {{"-help"}, false, 0, nullptr, "-nobrowser bool"},
      {{"--help"}, false, 0, nullptr, "-updateurl string"},
      {{"-verbose"}, false, 2, nullptr, "flag provided but not defined: -verbose"},
      {{"-port"}, false, 2, nullptr, "flag needs an argument: -port"},
      {{"-port", "eighty"}, false, 2, nullptr, "invalid value \"eighty\" for flag -port"},
      {{"-port=80.5"}, false, 2, nullptr, "invalid value"},
      {{"-port=99999999999"}, false, 2, nullptr, "invalid value"},
      {{"-nobrowser=yes"}, false, 2, nullptr, "invalid boolean value \"yes\" for -nobrowser"},
      {{"---port", "1"}, false, 2, nullptr, "bad flag syntax: ---port"},
      {{"-=x"}, false, 2, nullptr, "bad flag syntax"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    FlagParse r = parseFlags(c.args, err);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.ok, c.ok) << what;
    if (!c.ok) {
      EXPECT_EQ(r.exitCode, c.exitCode) << what;
    }
    if (c.ok) {
      EXPECT_EQ(err.str(), "") << what;
      c.check(r.flags);
    } else {
      EXPECT_NE(err.str().find(c.errHas), std::string::npos) << what << "\n" << err.str();
      // Every refusal and the help also show the usage.
      EXPECT_NE(err.str().find("Usage:"), std::string::npos) << what;
    }
  }
}

TEST(UsageText, ListsEveryFlagWithTypeDefaultAndBothLanguages) {
  std::string u = usageText("talmora-transfer");
  for (const char* want : {
           "-port int (default 8080)", "port / порт",
           "-dir string", "folder to save received files / папка, куда сохранять файлы",
           "-pin string", "set your own PIN, 4-8 digits / задать свой PIN (4–8 цифр)",
           "-nobrowser bool (default false)",
           "don't open the browser window at start / не открывать окно в браузере при запуске",
           "-updateurl string", "update manifest URL (for testing) / адрес описания обновления (для тестов)",
           "-updated bool", "internal: started by a self-update restart / служебный: запуск после обновления"})
    EXPECT_NE(u.find(want), std::string::npos) << want;
}

}  // namespace
}  // namespace talmora
