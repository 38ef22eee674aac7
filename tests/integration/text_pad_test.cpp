// The shared text pad through the real program: concurrent editors, the
// long-poll and its cancellation, saving to files, keeping across restarts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

// A long-poll request on its own socket, so many can be outstanding at once
// and the test can hang up on them.
class RawPoll {
 public:
  RawPoll(int port, const std::string& target, const std::string& cookie) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ADD_FAILURE() << "connect failed";
      return;
    }
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(port) +
                      "\r\nConnection: close\r\nCookie: " + cookie + "\r\n\r\n";
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ~RawPoll() { hangUp(); }
  RawPoll(const RawPoll&) = delete;
  RawPoll& operator=(const RawPoll&) = delete;

  void hangUp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Whether answer bytes arrive within the time.
  bool answered(std::chrono::milliseconds within) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, int(within.count())) == 1;
  }
  // The answer's JSON body (the server closes after it).
  json body(std::chrono::milliseconds within = 15s) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + within;
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
      if (!answered(100ms)) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    size_t head = got.find("\r\n\r\n");
    if (head == std::string::npos) return json();
    std::string b = got.substr(head + 4);
    if (got.find("Transfer-Encoding: chunked") != std::string::npos || got.find("transfer-encoding: chunked") != std::string::npos) {
      std::string plain;
      size_t pos = 0;
      for (;;) {
        size_t eol = b.find("\r\n", pos);
        if (eol == std::string::npos) break;
        size_t len = std::stoul(b.substr(pos, eol - pos), nullptr, 16);
        if (len == 0) break;
        plain += b.substr(eol + 2, len);
        pos = eol + 2 + len + 2;
      }
      b = plain;
    }
    return json::parse(b, nullptr, false);
  }

 private:
  int fd_ = -1;
};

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
  static std::string pollTarget(const json& s) {
    return "/api/text?wait=1&seq=" + std::to_string(s["seq"].get<int64_t>()) + "&e=" + s["epoch"].get<std::string>();
  }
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

TEST_F(TextPad, WaitersWhoseClientsHangUpFreeTheirSlotsAtOnce) {
  json s = state();
  std::string target = pollTarget(s);
  {
    std::vector<std::unique_ptr<RawPoll>> gone;
    for (int i = 0; i < 64; ++i) gone.push_back(std::make_unique<RawPoll>(prog_->port(), target, cookie_));
    std::this_thread::sleep_for(1s);
  }  // all 64 hang up here, long before their 25 s are over

  // Fill the slots again; a request answered at once means a slot was
  // still held by a client that had gone.
  std::vector<std::unique_ptr<RawPoll>> held;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (held.size() < 64 && std::chrono::steady_clock::now() < deadline) {
    std::vector<std::unique_ptr<RawPoll>> batch;
    for (size_t i = held.size(); i < 64; ++i) batch.push_back(std::make_unique<RawPoll>(prog_->port(), target, cookie_));
    std::this_thread::sleep_for(1s);
    for (auto& p : batch)
      if (!p->answered(0ms)) held.push_back(std::move(p));
  }
  ASSERT_EQ(held.size(), 64u) << "slots of closed clients were not freed";
  Client c = remote("127.0.0.31");
  ASSERT_EQ(change(c, "after hang-ups " + std::to_string(s["rev"].get<int64_t>()), s).status, 200);
  for (auto& p : held) EXPECT_EQ(p->body()["seq"], s["seq"].get<int64_t>() + 1);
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
