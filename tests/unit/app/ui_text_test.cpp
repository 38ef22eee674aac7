#include "talmora/app/ui_text.h"

#include <gtest/gtest.h>

#include "talmora/app/console.h"
#include "talmora/app/format.h"
#include "talmora/app/globals.h"
#include "test_support.h"

namespace talmora {
namespace {

std::string lastLine() {
  std::string line;
  while (auto l = consoleLines.tryPop()) line = *l;
  return line;
}

// Console lines as the program has always written them, word for word.
TEST(ConsoleLine, ReadsAsItAlwaysHasInBothLanguages) {
  struct Case {
    std::string lang;
    Txt key;
    MsgArgs args;
    std::string want;
  } cases[] = {
      {"en", Txt::kUpReceived, {"photo.jpg", "1.5 KB"}, "  Received: photo.jpg  (1.5 KB)"},
      {"ru", Txt::kUpReceived, {"photo.jpg", "1,5 КБ"}, "  Получен: photo.jpg  (1,5 КБ)"},
      {"en", Txt::kUpForMac, {"a.txt", "3 B"}, "  For the Mac: a.txt  (3 B)"},
      {"ru", Txt::kUpSaveFailed, {"a/b", "нет места"}, "  Не удалось сохранить a/b: нет места"},
      {"en", Txt::kDeviceConnected, {"192.168.1.5"}, "  Device connected: 192.168.1.5"},
      {"ru", Txt::kTextSavedLine, {"Текст.txt", "12 Б"}, "  Текст сохранён в файл: Текст.txt  (12 Б)"},
      {"en", Txt::kDeskOn, {}, "  Raz udiz is on — waiting for a Mac to connect."},
      {"ru", Txt::kDeskDisconnected, {"MacBook"}, "  «Один стол»: MacBook отключился."},
  };
  while (consoleLines.tryPop()) {
  }
  for (const auto& c : cases) {
    test::LangGuard g(c.lang);
    consoleLine(c.key, c.args);
    EXPECT_EQ(lastLine(), c.want);
  }
}

TEST(ConsoleLine, EscapesControlsInTheArgumentsOnly) {
  test::LangGuard g("en");
  while (consoleLines.tryPop()) {
  }
  consoleLine(Txt::kUpWriteError, {"evil\x1b[2J.txt", "bad\nline"});
  const std::string line = lastLine();
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(line.rfind("  Write error evil", 0), 0u) << line;
}

TEST(UiText, FollowsTheSettingsLanguage) {
  {
    test::LangGuard g("ru");
    EXPECT_EQ(uiText(Txt::kSharedMoreErrors, {"3"}), "… и ещё 3");
    EXPECT_EQ(nFiles(2), "2 файла");
    EXPECT_EQ(humanSize(1536), "1,5 КБ");
  }
  test::LangGuard g("en");
  EXPECT_EQ(uiText(Txt::kSharedMoreErrors, {"3"}), "… and 3 more");
  EXPECT_EQ(nFiles(1), "1 file");
  EXPECT_EQ(nFiles(21), "21 files");
  EXPECT_EQ(humanSize(1023), "1023 B");
}

}  // namespace
}  // namespace talmora
