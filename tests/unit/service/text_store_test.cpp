#include "talmora/service/text/shared_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "talmora/util/fs.h"

namespace talmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A store on a stepped clock with helpers that keep the base current.
struct Pad {
  ManualClock clock;
  sharedText st{clock};

  // A change based on the current revision, then a step of the clock.
  textSetResult put(std::string_view text, std::chrono::milliseconds after = 100ms, std::string from = "a") {
    auto r = st.set(text, st.rev(), st.epoch(), std::move(from), "cid", "");
    clock.advance(after);
    return r;
  }
  // Each prefix of word in turn, as typing does.
  void type(std::string_view word, std::string_view onto = "") {
    for (size_t i = 1; i <= word.size(); ++i) put(std::string(onto) + std::string(word.substr(0, i)));
  }
  std::vector<std::string> histTexts() const {
    std::vector<std::string> v;
    for (auto& h : st.history()) v.push_back(h.Text);
    return v;
  }
};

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
  EXPECT_EQ(h.front().Text, "v11");
  EXPECT_EQ(h.front().ID, "11");
  EXPECT_EQ(h.back().Text, "v2");  // v1 pushed out

  p.st.archive("5", "v5", "b", 99);
  h = p.st.history();
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h.front().Text, "v5");
  EXPECT_EQ(h.front().ID, "12");
  EXPECT_EQ(h.front().From, "b");
  EXPECT_EQ(std::count_if(h.begin(), h.end(), [](auto& x) { return x.Text == "v5"; }), 1);
  EXPECT_EQ(h.back().Text, "v2");
}

TEST(SharedTextSet, RepeatingTheCurrentTextChangesNothingEvenWithAStaleBase) {
  Pad p;
  p.put("same");
  int64_t rev = p.st.rev(), seq = p.st.seq();
  for (int64_t base : {rev, rev - 1, int64_t{999}}) {
    auto r = p.st.set("same", base, "old-epoch", "b", "x", "");
    EXPECT_FALSE(r.conflict);
    EXPECT_TRUE(r.err.ok());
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
    EXPECT_TRUE(r.conflict);
    EXPECT_EQ(r.state, before);
  }
  EXPECT_EQ(p.st.snapshot(), before);
}

TEST(SharedTextSet, AcceptedChangeAdvancesRevAndSeqAndRecordsAuthor) {
  Pad p;
  int64_t at = p.clock.nowMs();
  auto r = p.st.set("hi", 0, p.st.epoch(), "Mac · 10.0.0.2", "abc", "");
  EXPECT_FALSE(r.conflict);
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
  EXPECT_FALSE(miss.err.ok());
  EXPECT_EQ(miss.err.error().text, "no such history item");
  EXPECT_FALSE(miss.conflict);
  EXPECT_EQ(p.st.text(), "zz");

  auto r = p.st.set("ignored", p.st.rev(), p.st.epoch(), "b", "", h[0].ID);
  EXPECT_TRUE(r.err.ok());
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

TEST(TextRateLimit, BurstsThirtyThenRefillsTenPerSecond) {
  Pad p;
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(p.st.allow("10.0.0.2", 1)) << i;
  EXPECT_FALSE(p.st.allow("10.0.0.2", 1));
  EXPECT_TRUE(p.st.allow("10.0.0.3", 1)) << "buckets are per client";
  p.clock.advance(100ms);
  EXPECT_TRUE(p.st.allow("10.0.0.2", 1));
  EXPECT_FALSE(p.st.allow("10.0.0.2", 1));
  p.clock.advance(1h);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(p.st.allow("10.0.0.2", 1));
  EXPECT_FALSE(p.st.allow("10.0.0.2", 1)) << "tokens are capped at 30";
}

TEST(TextRateLimit, ARefusalTakesNothingAndCostsAreShared) {
  Pad p;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(p.st.allow("host", 3)) << i;
  EXPECT_FALSE(p.st.allow("host", 3));
  p.clock.advance(100ms);
  EXPECT_FALSE(p.st.allow("host", 3));
  EXPECT_TRUE(p.st.allow("host", 1));
  p.clock.advance(200ms);
  EXPECT_TRUE(p.st.allow("host", 1));
  EXPECT_TRUE(p.st.allow("host", 1));
  EXPECT_FALSE(p.st.allow("host", 1));
}

TEST(TextHelpers, DeviceKindTakesTheFirstMatchingWord) {
  struct Case {
    std::string ua, kind;
  } cases[] = {
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iPhone"},
      {"Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)", "iPad"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8)", "Android"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "Mac"},
      {"Something Mac OS X", "Mac"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)", "Chromebook"},
      {"Mozilla/5.0 (X11; Linux x86_64)", "Linux"},
      {"curl/8.0", ""},
      {"iphone Linux", "Linux"},  // case matters
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(deviceKind(c.ua), c.kind) << c.ua;
}

TEST(TextHelpers, CleanCIDKeepsLettersAndDigitsOfTheFirst32Bytes) {
  EXPECT_EQ(cleanCID("ab-cd_12"), "abcd12");
  EXPECT_EQ(cleanCID(""), "");
  EXPECT_EQ(cleanCID(std::string(31, 'a') + "-bbbb"), std::string(31, 'a'));
  EXPECT_EQ(cleanCID(std::string(40, 'z')), std::string(32, 'z'));
  EXPECT_EQ(cleanCID("\xD0\xB6x<>\"1"), "x1");
}

TEST(TextHelpers, AuthorAndRateKeyDependOnHostAndDevice) {
  EXPECT_EQ(textFrom(true, "desk-pc", "127.0.0.1", "Mozilla (X11; Linux)"), "desk-pc");
  EXPECT_EQ(textFrom(true, "", "127.0.0.1", ""), "Windows");
  EXPECT_EQ(textFrom(false, "desk-pc", "192.168.1.23", "Mozilla (iPhone; like Mac OS X)"), "iPhone · 192.168.1.23");
  EXPECT_EQ(textFrom(false, "desk-pc", "192.168.1.23", "curl/8"), "192.168.1.23");
  EXPECT_EQ(textRLKey(true, "127.0.0.1"), "host");
  EXPECT_EQ(textRLKey(false, "10.1.2.3"), "10.1.2.3");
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
  p.st.initText(false, "");
  check("new epoch");
}

// Persistence -------------------------------------------------------------

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/text-store-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

void writeRaw(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(SharedTextPersist, KeepWritesAnOwnerOnlyFileInAnOwnerOnlyFolder) {
  TempDir t;
  fs::path file = t.path / "cfg" / "text.json";
  Pad p;
  p.st.initText(true, file.string());
  p.st.set("a<b>\"c\"", 0, p.st.epoch(), "Mac · 10.0.0.2", "x", "");
  p.st.persist();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  auto raw = readFile(file.string());
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, "{\"text\":\"a\\u003cb\\u003e\\\"c\\\"\",\"from\":\"Mac · 10.0.0.2\",\"at\":" +
                      std::to_string(p.clock.nowMs()) + "}");

  // A new run takes the text back with rev and seq at 1 and no client ID.
  Pad next;
  next.st.initText(true, file.string());
  EXPECT_EQ(next.st.text(), "a<b>\"c\"");
  json s = next.st.snapshot();
  EXPECT_EQ(s["rev"], 1);
  EXPECT_EQ(s["seq"], 1);
  EXPECT_EQ(s["cid"], "");
  EXPECT_EQ(s["from"], "Mac · 10.0.0.2");
  EXPECT_EQ(s["at"], p.clock.nowMs());
  EXPECT_NE(s["epoch"], p.st.epoch());
}

TEST(SharedTextPersist, ALooseOldFileBecomesOwnerOnly) {
  TempDir t;
  fs::path file = t.path / "text.json";
  writeRaw(file.string() + ".tmp", "junk");
  ::chmod((file.string() + ".tmp").c_str(), 0666);
  Pad p;
  p.st.initText(true, file.string());
  p.put("x");
  p.st.persist();
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST(SharedTextPersist, KeepOffOrAnEmptyTextRemovesTheFile) {
  TempDir t;
  fs::path file = t.path / "text.json";
  Pad p;
  p.st.initText(true, file.string());
  p.put("x");
  p.st.persist();
  ASSERT_TRUE(fs::exists(file));
  p.put("");
  p.st.persist();
  EXPECT_FALSE(fs::exists(file));

  p.put("y");
  p.st.persist();
  ASSERT_TRUE(fs::exists(file));
  p.st.setKeep(false);
  p.st.persist();
  EXPECT_FALSE(fs::exists(file));

  // Starting with keep off deletes a file left behind.
  writeRaw(file, R"({"text":"old","from":"a","at":1})");
  Pad off;
  off.st.initText(false, file.string());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(off.st.text(), "");
}

TEST(SharedTextPersist, ARenameBlockedByAnEmptyFolderIsRetriedAfterClearingIt) {
  TempDir t;
  fs::path file = t.path / "text.json";
  fs::create_directory(file);
  Pad p;
  p.st.initText(true, file.string());
  p.put("kept");
  p.st.persist();
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  Pad next;
  next.st.initText(true, file.string());
  EXPECT_EQ(next.st.text(), "kept");
}

TEST(SharedTextPersist, UnusableFilesStartAnEmptyPad) {
  TempDir t;
  fs::path file = t.path / "text.json";
  std::string tooBig = "{\"text\":\"" + std::string(kTextMax + 1, 'x') + "\"}";
  std::string justFits = "{\"text\":\"" + std::string(kTextMax, 'x') + "\"}";
  struct Case {
    std::string name, bytes;
    bool loads;
  } cases[] = {
      {"not json", "{text", false},
      {"array", R"(["x"])", false},
      {"empty text", R"({"text":"","from":"a","at":1})", false},
      {"number text", R"({"text":5})", false},
      {"string at", R"({"text":"x","at":"1"})", false},
      {"fractional at", R"({"text":"x","at":1.5})", false},
      {"invalid utf-8", "{\"text\":\"a\xFF\"}", false},
      {"lone surrogate", R"({"text":"\ud800"})", false},
      {"too long", tooBig, false},
      {"at the limit", justFits, true},
      {"missing from and at", R"({"text":"x"})", true},
      {"unknown keys and nulls", R"({"text":"x","from":null,"extra":[1]})", true},
  };
  for (auto& c : cases) {
    writeRaw(file, c.bytes);
    Pad p;
    p.st.initText(true, file.string());
    EXPECT_EQ(!p.st.text().empty(), c.loads) << c.name;
    EXPECT_EQ(p.st.rev(), c.loads ? 1 : 0) << c.name;
  }
  fs::remove(file);
  Pad none;
  none.st.initText(true, file.string());
  EXPECT_EQ(none.st.text(), "");
}

TEST(SharedTextPersist, ConcurrentWritersLeaveTheLastText) {
  TempDir t;
  fs::path file = t.path / "text.json";
  Pad p;
  p.st.initText(true, file.string());
  std::vector<std::thread> ts;
  std::atomic<int> n{0};
  for (int w = 0; w < 4; ++w)
    ts.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        auto txt = "w" + std::to_string(w) + "-" + std::to_string(n++);
        for (;;) {
          auto r = p.st.set(txt, p.st.rev(), p.st.epoch(), "a", "", "");
          if (!r.conflict) break;
        }
        p.st.persist();
      }
    });
  for (auto& th : ts) th.join();
  p.st.persist();
  Pad next;
  next.st.initText(true, file.string());
  EXPECT_EQ(next.st.text(), p.st.text());
  EXPECT_EQ(p.st.rev(), 200);
}

}  // namespace
}  // namespace talmora
