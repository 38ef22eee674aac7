#include "talmora/service/text/shared_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "text_pad.h"

namespace talmora {
namespace {

using namespace std::chrono_literals;
using testing::Pad;

using Texts = std::vector<std::string>;

TEST(SharedTextArchive, ReplacingTheTextAfterAPauseArchivesTheTypedVersionOnce) {
  Pad p;
  p.type("Hello");
  EXPECT_TRUE(p.histTexts().empty());
  p.clock.advance(2500ms);
  p.type("Bye");  // select all, type over it
  EXPECT_EQ(p.histTexts(), Texts{"Hello"});
  EXPECT_EQ(p.st.text(), "Bye");
}

TEST(SharedTextArchive, AppendingAfterAPauseArchivesNothingAndMovesTheAnchor) {
  Pad p;
  p.put("Hello");
  p.clock.advance(3s);
  p.put("Hello world");
  EXPECT_TRUE(p.histTexts().empty());
  // Within the same burst a replacement archives the appended version.
  p.put("xyz");
  EXPECT_EQ(p.histTexts(), Texts{"Hello world"});
}

TEST(SharedTextArchive, DeletingCharacterByCharacterArchivesTheFullTextOnlyOnce) {
  Pad p;
  p.put("Hello world");
  p.clock.advance(3s);
  std::string s = "Hello world";
  while (!s.empty()) {
    s.pop_back();
    p.put(s);
    if (s.size() > 5) {
      EXPECT_TRUE(p.histTexts().empty()) << "at " << s;
    } else {
      EXPECT_EQ(p.histTexts(), Texts{"Hello world"}) << "at " << s;
    }
  }
  EXPECT_EQ(p.histTexts(), Texts{"Hello world"});
  EXPECT_EQ(p.st.text(), "");
}

TEST(SharedTextArchive, RemnantsStayUnarchivedAcrossPausesUntilTheHistoryIsCleared) {
  Pad p;
  p.put("Hello world");
  p.clock.advance(3s);
  p.put("Hello");  // archives "Hello world"
  p.clock.advance(3s);
  p.put("zzzzzzzzzzzzzzzzzzzz");  // "Hello" is a remnant of it: not archived
  EXPECT_EQ(p.histTexts(), Texts{"Hello world"});

  Pad q;
  q.put("Hello world");
  q.clock.advance(3s);
  q.put("Hello");
  q.st.clearHistory();  // forgets what was archived last
  q.clock.advance(3s);
  q.put("zzzzzzzzzzzzzzzzzzzz");
  EXPECT_EQ(q.histTexts(), Texts{"Hello"});
}

TEST(SharedTextArchive, AVersionIsArchivedWhenLessThanHalfOfItSurvives) {
  struct Case {
    std::string anchor, next;
    bool archived;
  } cases[] = {
      {"abcdefghij", "abcde", false},       // exactly half kept by the prefix
      {"abcdefghij", "abcd", true},
      {"abcdefghij", "XXXXXfghij", false},  // half kept by the suffix
      {"abcdefghij", "XXXXXXghij", true},
      {"abcdefghij", "abcXXXXhij", false},  // prefix and suffix together
      {"aaaaaaaaaa", "aaaa", true},         // prefix and suffix must not overlap
      {"hello", "", true},
      {"hello", "hello and then much more", false},
  };
  for (auto& c : cases) {
    Pad p;
    p.put(c.anchor);
    p.clock.advance(3s);
    p.put(c.next);
    EXPECT_EQ(p.histTexts() == Texts{c.anchor}, c.archived) << c.anchor << " -> " << c.next;
    if (!c.archived) {
      EXPECT_TRUE(p.histTexts().empty());
    }
  }
}

TEST(SharedTextArchive, ARemnantIsAShorterTextMostlySharedWithTheLastArchived) {
  Pad p;
  p.put("Hello world");
  p.clock.advance(3s);
  p.put("");  // archives "Hello world"
  ASSERT_EQ(p.histTexts(), Texts{"Hello world"});
  struct Case {
    std::string s;
    bool remnant;
  } cases[] = {
      {"", false}, {"Hello world", false}, {"Hello world!", false}, {"xxxxx world", false},
      {"Hello", true}, {"world", true}, {"Helxxx", true}, {"Hexxxx", false}, {"dd", true},
  };
  for (auto& c : cases) EXPECT_EQ(p.st.isRemnant(c.s), c.remnant) << c.s;
}

TEST(SharedTextArchive, BlankVersionsAreNeverArchived) {
  Pad p;
  p.put(" \n\t\xC2\xA0 ");
  p.clock.advance(3s);
  p.put("completely different");
  EXPECT_TRUE(p.histTexts().empty());
  p.st.archive("ignored", "\xE3\x80\x80\n", "a", 1);  // ideographic space
  EXPECT_TRUE(p.histTexts().empty());
}

TEST(SharedTextArchive, HistoryKeepsTenNewestAndMovesARepeatToTheFrontUnderANewID) {
  Pad p;
  for (int i = 1; i <= 11; ++i) p.st.archive("", "v" + std::to_string(i), "a", i);
  auto h = p.st.history();
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h.front().text, "v11");
  EXPECT_EQ(h.front().id, "11");
  EXPECT_EQ(h.back().text, "v2");  // v1 pushed out

  p.st.archive("5", "v5", "b", 99);
  h = p.st.history();
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h.front().text, "v5");
  EXPECT_EQ(h.front().id, "12");
  EXPECT_EQ(h.front().from, "b");
  EXPECT_EQ(std::count_if(h.begin(), h.end(), [](auto& x) { return x.text == "v5"; }), 1);
  EXPECT_EQ(h.back().text, "v2");
}

TEST(SharedTextSet, RepeatingTheCurrentTextChangesNothingEvenWithAStaleBase) {
  Pad p;
  p.put("same");
  int64_t rev = p.st.rev(), seq = p.st.seq();
  for (int64_t base : {rev, rev - 1, int64_t{999}}) {
    auto r = p.st.set("same", base, "old-epoch", "b", "x", "");
    EXPECT_FALSE(r.conflict());
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.state["rev"], rev);
  }
  EXPECT_EQ(p.st.seq(), seq);
}

TEST(SharedTextSet, AStaleBaseOrEpochConflictsAndChangesNothing) {
  Pad p;
  p.put("one");
  p.put("two");
  json before = p.st.snapshot();
  struct Case {
    int64_t base;
    std::string epoch;
  } cases[] = {{p.st.rev() - 1, p.st.epoch()}, {p.st.rev() + 1, p.st.epoch()}, {p.st.rev(), "0123456789abcdef"}};
  for (auto& c : cases) {
    auto r = p.st.set("three", c.base, c.epoch, "b", "x", "");
    EXPECT_TRUE(r.conflict());
    EXPECT_EQ(r.state, before);
  }
  EXPECT_EQ(p.st.snapshot(), before);
}

TEST(SharedTextSet, AcceptedChangeAdvancesRevAndSeqAndRecordsAuthor) {
  Pad p;
  int64_t at = p.clock.nowMs();
  auto r = p.st.set("hi", 0, p.st.epoch(), "Mac · 10.0.0.2", "abc", "");
  EXPECT_FALSE(r.conflict());
  EXPECT_EQ(r.state["rev"], 1);
  EXPECT_EQ(r.state["seq"], 1);
  EXPECT_EQ(r.state["text"], "hi");
  EXPECT_EQ(r.state["from"], "Mac · 10.0.0.2");
  EXPECT_EQ(r.state["cid"], "abc");
  EXPECT_EQ(r.state["at"], at);
}

TEST(SharedTextSet, RestoreUsesTheHistoryTextAndAnUnknownIDIsAnError) {
  Pad p;
  p.put("first version");
  p.clock.advance(3s);
  p.put("zz");
  auto h = p.st.history();
  ASSERT_EQ(h.size(), 1u);

  auto miss = p.st.set("ignored", p.st.rev(), p.st.epoch(), "b", "", "77");
  EXPECT_EQ(miss.err, TextError::no_hist);
  EXPECT_FALSE(miss.conflict());
  EXPECT_EQ(p.st.text(), "zz");

  auto r = p.st.set("ignored", p.st.rev(), p.st.epoch(), "b", "", h[0].id);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(p.st.text(), "first version");
}

TEST(SharedTextState, HasSortedKeysAndHistoryCountsAndPreviews) {
  Pad p;
  std::string big;
  for (int i = 0; i < 1000; ++i) big += (i % 10 == 9) ? "\n" : "\xD0\xB6";  // ж and line breaks
  p.st.archive("", big, "someone", 42);
  json s = p.st.snapshot();
  std::string enc = encodeJSON(s);
  EXPECT_EQ(enc.find("{\"at\":"), 0u);
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "cid", "epoch", "from", "hist", "keep", "max", "rev", "seq", "text"}));
  EXPECT_EQ(s["max"], 262144);
  ASSERT_EQ(s["hist"].size(), 1u);
  json h = s["hist"][0];
  EXPECT_EQ(h.dump().find("{\"at\":42,\"from\":\"someone\",\"id\":\"1\",\"n\":1000,\"preview\":"), 0u);
  EXPECT_EQ(h["n"], 1000);
  std::string pv = h["preview"];
  EXPECT_EQ(utf8Count(pv), 161u);
  EXPECT_EQ(pv.substr(pv.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(pv.substr(0, 21), std::string("\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6 \xD0\xB6"));
  EXPECT_EQ(p.st.epoch().size(), 16u);
  EXPECT_EQ(p.st.epoch().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Long-poll registration; the signals here stand in for request waits.
TEST(SharedTextWaiters, OnlyUpToDateClientsRegisterAndAChangeWakesEveryOne) {
  Pad p;
  std::vector<std::shared_ptr<http::Signal>> sigs;
  for (int i = 0; i < kTextMaxWaiters; ++i) {
    sigs.push_back(std::make_shared<http::Signal>());
    ASSERT_TRUE(p.st.registerWaiter(p.st.seq(), p.st.epoch(), sigs.back())) << i;
  }
  auto extra = std::make_shared<http::Signal>(), behind = std::make_shared<http::Signal>(),
       otherRun = std::make_shared<http::Signal>();
  EXPECT_FALSE(p.st.registerWaiter(p.st.seq(), p.st.epoch(), extra)) << "the 65th";
  EXPECT_EQ(p.st.waiters(), kTextMaxWaiters);

  p.put("change");
  for (auto& s : sigs) EXPECT_TRUE(s->notified());
  EXPECT_FALSE(extra->notified());
  for (auto& s : sigs) p.st.unregisterWaiter(s);
  EXPECT_EQ(p.st.waiters(), 0);

  EXPECT_FALSE(p.st.registerWaiter(p.st.seq() - 1, p.st.epoch(), behind));
  EXPECT_FALSE(p.st.registerWaiter(p.st.seq(), "0000000000000000", otherRun));
  EXPECT_EQ(p.st.waiters(), 0);
}

TEST(SharedTextWaiters, HistoryClearingAndKeepWakeOnlyWhenSomethingChanged) {
  Pad p;
  struct Step {
    const char* what;
    std::function<void()> act;
    bool wakes;
  } steps[] = {
      {"clear empty history", [&] { p.st.clearHistory(); }, false},
      {"keep unchanged", [&] { p.st.setKeep(false); }, false},
      {"keep on", [&] { p.st.setKeep(true); }, true},
      {"archive", [&] { p.st.archive("", "x", "a", 1); }, false},
      {"clear history", [&] { p.st.clearHistory(); }, true},
      {"failed restore", [&] { (void)p.st.set("", 0, p.st.epoch(), "", "", "9"); }, false},
  };
  for (auto& s : steps) {
    auto sig = std::make_shared<http::Signal>();
    int64_t seq = p.st.seq();
    ASSERT_TRUE(p.st.registerWaiter(seq, p.st.epoch(), sig));
    s.act();
    EXPECT_EQ(sig->notified(), s.wakes) << s.what;
    EXPECT_EQ(p.st.seq(), seq + (s.wakes ? 1 : 0)) << s.what;
    p.st.unregisterWaiter(sig);
  }
  EXPECT_EQ(p.st.rev(), 0) << "only text changes count as revisions";
}

TEST(SharedTextState, TheEncodedStateFollowsEveryChangeOfTheState) {
  Pad p;
  auto check = [&](const char* what) {
    EXPECT_EQ(*p.st.encodedSnapshot(), encodeJSON(p.st.snapshot())) << what;
  };
  check("start");
  auto first = p.st.encodedSnapshot();
  EXPECT_EQ(p.st.encodedSnapshot(), first) << "unchanged state: the same bytes are shared";
  p.put("one");
  check("set");
  p.st.archive("", "old", "a", 1);
  check("archive");
  p.st.setKeep(true);
  check("keep");
  p.st.clearHistory();
  check("clear");
  p.st.initText(false);
  check("new epoch");
}

}  // namespace
}  // namespace talmora
