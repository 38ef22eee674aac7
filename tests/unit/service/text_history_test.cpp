#include "talmora/service/text/text_history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace talmora {
namespace {

using namespace std::chrono_literals;

// The rule on its own, fed the changes a store would feed it.
struct Rule {
  TextHistory h;
  std::chrono::steady_clock::time_point now{};
  int64_t ms = 1'000'000;
  TextHistItem current;

  void put(const std::string& next, std::chrono::milliseconds after, const std::string& from = "a") {
    now += after;
    ms += after.count();
    h.change(current, next, from, ms, now);
    current = {"", next, from, ms};
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> v;
    for (auto& e : h.items()) v.push_back(e.text);
    return v;
  }
};

// A shortened text leaves the anchor at the longer version for the rest of
// its burst; what a replacement archives shows whether the pause ended it.
TEST(TextHistoryRule, OnlyAPauseOfMoreThanTwoSecondsEndsABurst) {
  struct Case {
    std::chrono::milliseconds pause;
    std::string archived;
  } cases[] = {
      {1999ms, "Hello world"},
      {2000ms, "Hello world"},
      {2001ms, "Hello wor"},
  };
  for (auto& c : cases) {
    Rule r;
    r.put("Hello world", 0ms);
    r.put("Hello wor", 100ms);
    r.put("xyz", c.pause);
    EXPECT_EQ(r.texts(), std::vector<std::string>{c.archived}) << c.pause.count();
  }
}

TEST(TextHistoryRule, TheArchivedVersionKeepsItsOwnAuthorAndTime) {
  Rule r;
  r.put("draft by alice", 0ms, "alice");
  int64_t aliceAt = r.ms;
  r.put("something else entirely", 3s, "bob");
  ASSERT_EQ(r.h.items().size(), 1u);
  const TextHistItem& e = r.h.items().front();
  EXPECT_EQ(e.text, "draft by alice");
  EXPECT_EQ(e.from, "alice");
  EXPECT_EQ(e.at, aliceAt);
  EXPECT_EQ(e.id, "1");
  EXPECT_EQ(r.h.find("1"), &e);
  EXPECT_EQ(r.h.find("2"), nullptr);
}

TEST(TextPreview, CollapsesWhiteSpaceTrimsAndCuts) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"  a \t\n b  ", "a b"},
      {"a\xC2\xA0\xE2\x80\x83z", "a z"},
      {std::string(160, 'x'), std::string(160, 'x')},
      {std::string(161, 'x'), std::string(160, 'x') + "\xE2\x80\xA6"},
      {std::string(159, 'x') + "  y", std::string(159, 'x') + " \xE2\x80\xA6"},
      {std::string(160, 'x') + "   ", std::string(160, 'x')},
  };
  for (auto& c : cases) EXPECT_EQ(textPreview(c.in), c.want) << c.in;
}

TEST(TextPreview, CutsAt640BytesWithoutBreakingACharacter) {
  // 639 spaces then a two-byte character across the cut: nothing visible is left.
  EXPECT_EQ(textPreview(std::string(639, ' ') + "\xD0\xB6" + "tail"), "");
  // A character ending exactly at byte 640 stays; what follows the cut is gone.
  EXPECT_EQ(textPreview(std::string(638, ' ') + "\xD0\xB6" + "tail"), "\xD0\xB6");
  EXPECT_EQ(textPreview(std::string(637, ' ') + "\xF0\x9F\x98\x80" + "tail"), "");
}

}  // namespace
}  // namespace talmora
