#include "talmora/service/text/kept_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "talmora/util/fs.h"
#include "text_pad.h"

namespace talmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A store with its kept-text file, started and persisted the way the text
// service does it.
struct KeptPad : testing::Pad {
  KeptText file;
  explicit KeptPad(const fs::path& path) : file(Env::posix(), path.string()) {}
  void start(bool keep) { st.initText(keep, file.start(keep)); }
  void persist() {
    file.save([this] { return st.toKeep(); });
  }
};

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

TEST(KeptText, KeepWritesAnOwnerOnlyFileInAnOwnerOnlyFolder) {
  TempDir t;
  fs::path file = t.path / "cfg" / "text.json";
  KeptPad p(file);
  p.start(true);
  p.st.set("a<b>\"c\"", 0, p.st.epoch(), "Mac · 10.0.0.2", "x", "");
  p.persist();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  auto raw = readFile(Env::posix(), file.string());
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, "{\"text\":\"a\\u003cb\\u003e\\\"c\\\"\",\"from\":\"Mac · 10.0.0.2\",\"at\":" +
                      std::to_string(p.clock.nowMs()) + "}");

  // A new run takes the text back with rev and seq at 1 and no client ID.
  KeptPad next(file);
  next.start(true);
  EXPECT_EQ(next.st.text(), "a<b>\"c\"");
  json s = next.st.snapshot();
  EXPECT_EQ(s["rev"], 1);
  EXPECT_EQ(s["seq"], 1);
  EXPECT_EQ(s["cid"], "");
  EXPECT_EQ(s["from"], "Mac · 10.0.0.2");
  EXPECT_EQ(s["at"], p.clock.nowMs());
  EXPECT_NE(s["epoch"], p.st.epoch());
}

TEST(KeptText, ALooseOldFileBecomesOwnerOnly) {
  TempDir t;
  fs::path file = t.path / "text.json";
  writeRaw(file.string() + ".tmp", "junk");
  ::chmod((file.string() + ".tmp").c_str(), 0666);
  KeptPad p(file);
  p.start(true);
  p.put("x");
  p.persist();
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST(KeptText, KeepOffOrAnEmptyTextRemovesTheFile) {
  TempDir t;
  fs::path file = t.path / "text.json";
  KeptPad p(file);
  p.start(true);
  p.put("x");
  p.persist();
  ASSERT_TRUE(fs::exists(file));
  p.put("");
  p.persist();
  EXPECT_FALSE(fs::exists(file));

  p.put("y");
  p.persist();
  ASSERT_TRUE(fs::exists(file));
  p.st.setKeep(false);
  p.persist();
  EXPECT_FALSE(fs::exists(file));

  // Starting with keep off deletes a file left behind.
  writeRaw(file, R"({"text":"old","from":"a","at":1})");
  KeptPad off(file);
  off.start(false);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(off.st.text(), "");
}

TEST(KeptText, ARenameBlockedByAnEmptyFolderIsRetriedAfterClearingIt) {
  TempDir t;
  fs::path file = t.path / "text.json";
  fs::create_directory(file);
  KeptPad p(file);
  p.start(true);
  p.put("kept");
  p.persist();
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  KeptPad next(file);
  next.start(true);
  EXPECT_EQ(next.st.text(), "kept");
}

TEST(KeptText, UnusableFilesStartAnEmptyPad) {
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
    KeptPad p(file);
    p.start(true);
    EXPECT_EQ(!p.st.text().empty(), c.loads) << c.name;
    EXPECT_EQ(p.st.rev(), c.loads ? 1 : 0) << c.name;
  }
  fs::remove(file);
  KeptPad none(file);
  none.start(true);
  EXPECT_EQ(none.st.text(), "");
}

TEST(KeptText, ConcurrentWritersLeaveTheLastText) {
  TempDir t;
  fs::path file = t.path / "text.json";
  KeptPad p(file);
  p.start(true);
  std::vector<std::thread> ts;
  std::atomic<int> n{0};
  for (int w = 0; w < 4; ++w)
    ts.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        auto txt = "w" + std::to_string(w) + "-" + std::to_string(n++);
        for (;;) {
          auto r = p.st.set(txt, p.st.rev(), p.st.epoch(), "a", "", "");
          if (!r.conflict()) break;
        }
        p.persist();
      }
    });
  for (auto& th : ts) th.join();
  p.persist();
  KeptPad next(file);
  next.start(true);
  EXPECT_EQ(next.st.text(), p.st.text());
  EXPECT_EQ(p.st.rev(), 200);
}

}  // namespace
}  // namespace talmora
