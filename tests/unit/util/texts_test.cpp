#include "talmora/util/texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace talmora {
namespace {

std::vector<Txt> allTexts() {
  std::vector<Txt> all;
  for (size_t i = 0; i < static_cast<size_t>(Txt::kCount); ++i) all.push_back(static_cast<Txt>(i));
  return all;
}

bool hasCyrillic(std::string_view s) {
  // Every Cyrillic letter of the texts lies in U+0400..U+04FF: lead byte D0..D3.
  for (unsigned char c : s)
    if (c >= 0xD0 && c <= 0xD3) return true;
  return false;
}

// Texts that read the same in both languages, by design.
bool sameInBothLanguages(Txt t) { return t == Txt::kTextHostAuthor; }

void expectComplete(Txt t, TextPair p, const char* which) {
  const auto n = static_cast<int>(t);
  EXPECT_FALSE(p.ru.empty()) << which << " " << n;
  EXPECT_FALSE(p.en.empty()) << which << " " << n;
  EXPECT_EQ(placeholderCount(p.ru), placeholderCount(p.en)) << which << " " << n << ": " << p.en;
  EXPECT_FALSE(hasCyrillic(p.en)) << which << " " << n << " has Russian in its English text: " << p.en;
  if (sameInBothLanguages(t)) {
    EXPECT_EQ(p.ru, p.en) << which << " " << n;
  } else {
    EXPECT_NE(p.ru, p.en) << which << " " << n << " looks untranslated: " << p.en;
    EXPECT_TRUE(hasCyrillic(p.ru)) << which << " " << n << " has no Russian text: " << p.ru;
  }
}

TEST(Texts, EveryEntryHasBothLanguagesWithTheSameArguments) {
  for (Txt t : allTexts()) {
    expectComplete(t, commonTexts(t), "common");
    expectComplete(t, textsOf(t), "shown");
  }
}

TEST(Texts, PlatformOverridesAreDistinctAndTakeTheCommonArguments) {
  std::set<Txt> seen;
  for (const TextOverride& o : platformTexts()) {
    EXPECT_TRUE(seen.insert(o.key).second) << "overridden twice: " << static_cast<int>(o.key);
    ASSERT_LT(o.key, Txt::kCount);
    const TextPair common = commonTexts(o.key);
    // Callers pass one argument list whatever the platform.
    EXPECT_EQ(placeholderCount(o.text.en), placeholderCount(common.en)) << o.text.en;
    EXPECT_EQ(placeholderCount(o.text.ru), placeholderCount(common.ru)) << o.text.ru;
    EXPECT_NE(o.text.en, common.en) << "an override that changes nothing: " << o.text.en;
    EXPECT_EQ(textsOf(o.key).en, o.text.en);
  }
}

// This build runs on Linux: what it shows never names the other system, its
// file manager or its programs (the common texts keep those words for the
// build that runs there).
TEST(Texts, TheShownTextsNameNoOtherSystem) {
  for (Txt t : allTexts()) {
    for (std::string_view text : {textsOf(t).ru, textsOf(t).en}) {
      for (std::string_view word : {"Windows", "Explorer", "Проводник", ".exe"}) {
        EXPECT_EQ(text.find(word), std::string_view::npos) << static_cast<int>(t) << ": " << text;
      }
    }
  }
}

TEST(Texts, HttpMessagesAndOnlyThemHaveUniqueWireKeys) {
  std::set<std::string_view> keys;
  for (Txt t : allTexts()) {
    const std::string_view key = wireKey(t);
    if (t >= Txt::kHttpMessagesEnd) {
      EXPECT_TRUE(key.empty()) << static_cast<int>(t) << " " << key;
      continue;
    }
    ASSERT_FALSE(key.empty()) << static_cast<int>(t);
    for (char c : key) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << key;
    EXPECT_TRUE(keys.insert(key).second) << "twice: " << key;
    EXPECT_EQ(fromWireKey(key), t) << key;
  }
  EXPECT_EQ(keys.size(), 31u);
  EXPECT_EQ(fromWireKey(""), std::nullopt);
  EXPECT_EQ(fromWireKey("xyz"), std::nullopt);
  EXPECT_EQ(fromWireKey("Bad_Request"), std::nullopt);
}

TEST(Texts, TextForPicksTheLanguageAndFillsTheArguments) {
  struct Case {
    std::string lang;
    Txt key;
    MsgArgs args;
    std::string want;
  } cases[] = {
      {"en", Txt::kTooMany, {"30"}, "Too many wrong attempts. Wait 30 s."},
      {"ru", Txt::kTooMany, {"30"}, "Слишком много неверных попыток. Подождите 30 сек."},
      {"de", Txt::kBadPin, {}, "Wrong PIN"},  // anything but "ru" is English
      {"en", Txt::kUpWriteError, {"a/b.txt", "disk full"}, "Write error a/b.txt: disk full"},
      {"ru", Txt::kZipWrongSize, {"10", "12"}, "Архив: размер 10 вместо 12"},
      {"en", Txt::kSendToFailed, {}, "Couldn't add the item to the file manager's right-click menu."},
      {"en", Txt::kTextHostAuthor, {}, "Linux"},
      {"ru", Txt::kOutboxDefaultName, {}, "Для Mac"},
  };
  for (const auto& c : cases) EXPECT_EQ(textFor(c.lang, c.key, c.args), c.want) << c.want;
}

TEST(Texts, FillArgsReplacesPlaceholdersInOrderAndNothingElse) {
  struct Case {
    std::string text;
    MsgArgs args;
    std::string want;
  } cases[] = {
      {"a %s b %v c", {"1", "2"}, "a 1 b 2 c"},
      {"a %s", {}, "a %s"},                        // no arguments: as is
      {"%s and %s", {"x"}, "x and %s"},            // one short: the placeholder stays
      {"%s", {"%s%v"}, "%s%v"},                    // arguments are never scanned
      {"100% %d %", {"x"}, "100% %d %"},           // only %s and %v are placeholders
      {"%s%s", {"a", "b", "c"}, "ab"},             // extra arguments are dropped
  };
  for (const auto& c : cases) EXPECT_EQ(fillArgs(c.text, c.args), c.want) << c.text;
  EXPECT_EQ(fillArgs("[%s]", {"ab"}, [](std::string_view s) { return std::string(s) + "!"; }), "[ab!]");
  EXPECT_EQ(placeholderCount("%s %v %d %% %"), 2);
}

}  // namespace
}  // namespace talmora
