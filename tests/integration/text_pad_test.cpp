// The shared text pad through the real program: concurrent editors, the
// long-poll and its cancellation, saving to files, keeping across restarts.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "recv_common.h"

namespace talmora::itest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class TextPad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    box_ = new Sandbox();
    prog_ = Program::start(*box_).release();
    ASSERT_NE(prog_, nullptr);
    Client c(prog_->port());
    ASSERT_EQ(c.login(prog_->pin()).status, 200);
    cookie_ = "gladorvik=" + c.cookies().at("gladorvik");
  }
  static void TearDownTestSuite() {
    delete prog_;
    delete box_;
    prog_ = nullptr;
    box_ = nullptr;
  }

  // A logged-in client sending from its own loopback address, so each has
  // a rate-limit bucket of its own.
  static Client remote(const std::string& source) {
    Client c(prog_->port(), Client::Kind::remote, source);
    c.cookies()["gladorvik"] = cookie_.substr(cookie_.find('=') + 1);
    return c;
  }
  static Client host() { return Client(prog_->port(), Client::Kind::host); }
  static json state() { return host().get("/api/text").json(); }
  static Reply change(Client& c, const std::string& text, const json& s) {
    json b = {{"text", text}, {"base", s["rev"]}, {"epoch", s["epoch"]}, {"cid", "itest"}};
    return c.post("/api/text/set", b.dump());
  }

  static Sandbox* box_;
  static Program* prog_;
  static std::string cookie_;
};

Sandbox* TextPad::box_ = nullptr;
Program* TextPad::prog_ = nullptr;
std::string TextPad::cookie_;

TEST_F(TextPad, ConcurrentEditorsNeverLoseAnAcceptedChange) {
  constexpr int kEditors = 6, kEach = 20;
  std::atomic<int> accepted{0}, conflicts{0};
  std::vector<std::thread> ts;
  for (int e = 0; e < kEditors; ++e) {
    ts.emplace_back([&, e] {
      Client c = remote("127.0.0." + std::to_string(10 + e));
      for (int i = 0; i < kEach; ++i) {
        // Read, append a mark, write; on a conflict take the state from the
        // answer and try again, as the page does.
        json s = c.get("/api/text").json();
        for (int tries = 0; tries < 200; ++tries) {
          std::string mark = "[" + std::to_string(e) + ":" + std::to_string(i) + "]";
          Reply r = change(c, s["text"].get<std::string>() + mark, s);
          if (r.status == 200) {
            ++accepted;
            break;
          }
          if (r.status == 429) {
            std::this_thread::sleep_for(150ms);
            s = c.get("/api/text").json();
            continue;
          }
          ASSERT_EQ(r.status, 409) << r.body;
          ++conflicts;
          s = r.json()["state"];
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  json s = state();
  std::string text = s["text"];
  EXPECT_EQ(accepted.load(), kEditors * kEach);
  for (int e = 0; e < kEditors; ++e)
    for (int i = 0; i < kEach; ++i) {
      std::string mark = "[" + std::to_string(e) + ":" + std::to_string(i) + "]";
      EXPECT_NE(text.find(mark), std::string::npos) << mark;
    }
  EXPECT_EQ(text.size(), [&] {
    size_t n = 0;
    for (int e = 0; e < kEditors; ++e)
      for (int i = 0; i < kEach; ++i) n += ("[" + std::to_string(e) + ":" + std::to_string(i) + "]").size();
    return n;
  }()) << "each mark exactly once";
  EXPECT_GE(s["rev"].get<int64_t>(), kEditors * kEach);
}

TEST_F(TextPad, SavesRacingAnUploadOfTheSameNameAllGetTheirOwnFile) {
  Client h = host();
  json s = state();
  ASSERT_EQ(change(h, "first\nsecond\n", s).status, 200);
  std::string upload = "uploaded bytes, not text";
  std::vector<std::thread> ts;
  std::vector<std::string> names(8);
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      Client c = remote("127.0.0." + std::to_string(40 + i));
      Reply r = c.post("/api/text/save", R"({"name":"race.txt"})");
      EXPECT_EQ(r.status, 200) << r.body;
      names[i] = r.json().value("name", "");
    });
  Client up = remote("127.0.0.50");
  ASSERT_EQ(recv::planOne(up, "race.txt", int64_t(upload.size()), 1700000000000).status, 200);
  Reply last = recv::upWhole(up, "race.txt", upload, 1700000000000, 1 << 20);
  for (auto& t : ts) t.join();
  EXPECT_EQ(last.status, 200) << last.body;

  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 8u);
  int texts = 0, uploads = 0;
  for (auto& e : fs::directory_iterator(box_->saveDir())) {
    std::string n = e.path().filename().string();
    if (n.rfind("race", 0) != 0) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(f)), {});
    if (content == "first\r\nsecond\r\n") {
      ++texts;
      EXPECT_TRUE(distinct.count(n)) << n;
    } else if (content == upload) {
      ++uploads;
    } else {
      ADD_FAILURE() << n << " holds " << content;
    }
  }
  EXPECT_EQ(texts, 8);
  EXPECT_EQ(uploads, 1);
  EXPECT_TRUE(prog_->waitForLine("Text saved to a file: race")) << prog_->output();
}

// Keeping the text across restarts needs a program of its own.
TEST(TextPadKeep, TheKeptTextSurvivesARestartAndGoesWhenKeepIsOff) {
  Sandbox box;
  std::string file = box.dataDir() + "/text.json";
  std::string epoch;
  {
    auto prog = Program::start(box);
    ASSERT_NE(prog, nullptr);
    Client h(prog->port(), Client::Kind::host);
    json s = h.get("/api/text").json();
    epoch = s["epoch"];
    ASSERT_EQ(h.post("/api/host/text/keep", R"({"on":true})").json()["keep"], true);
    EXPECT_FALSE(fs::exists(file)) << "an empty pad is not written";
    json b = {{"text", "kept\ntext"}, {"base", 0}, {"epoch", epoch}};
    ASSERT_EQ(h.post("/api/text/set", b.dump()).status, 200);
    ASSERT_TRUE(fs::exists(file));
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::stat(box.dataDir().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    auto prog = Program::start(box);
    ASSERT_NE(prog, nullptr);
    Client h(prog->port(), Client::Kind::host);
    json s = h.get("/api/text").json();
    EXPECT_EQ(s["text"], "kept\ntext");
    EXPECT_EQ(s["rev"], 1);
    EXPECT_EQ(s["seq"], 1);
    EXPECT_EQ(s["keep"], true);
    EXPECT_NE(s["epoch"], epoch);
    // A page from the old run is answered at once, whatever seq it holds.
    Reply r = h.get("/api/text?wait=1&seq=1&e=" + epoch);
    EXPECT_EQ(r.json()["epoch"], s["epoch"]);
    ASSERT_EQ(h.post("/api/host/text/keep", R"({"on":false})").json()["keep"], false);
    EXPECT_FALSE(fs::exists(file));
  }
  {
    auto prog = Program::start(box);
    ASSERT_NE(prog, nullptr);
    Client h(prog->port(), Client::Kind::host);
    json s = h.get("/api/text").json();
    EXPECT_EQ(s["text"], "");
    EXPECT_EQ(s["rev"], 0);
    EXPECT_EQ(s["keep"], false);
  }
}

}  // namespace
}  // namespace talmora::itest
