// The uploader against a stand-in for the PC's web port that keeps what it
// received: it goes on from the offset the PC holds (from the plan or from a
// 409), tries again after a passing failure, logs in again when the session
// is forgotten, lets a refused file go while the rest are sent, and tells the
// link about the batch.
#include "talmora/companion/uploads.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "talmora/desk/codec.h"
#include "talmora/http/server.h"
#include "talmora/testing/temp_dir.h"
#include "talmora/util/json.h"
#include "test_client.h"

namespace talmora::companion {
namespace {

namespace fs = std::filesystem;
using http::Request;
using http::Response;

// The PC's plan and chunk rules in a few lines: a chunk is taken only at
// the offset held, the plan answers that offset, a login sets the cookie.
class StandIn {
 public:
  struct Answer {
    int status;
    std::string body;
  };
  StandIn() : srv_([this](Request& q, Response& r) { handle(q, r); }) {}
  int port() const { return srv_.port(); }

  void hold(const std::string& p, std::string bytes) {
    std::lock_guard lk(mu_);
    held_[p] = std::move(bytes);
  }
  std::string held(const std::string& p) {
    std::lock_guard lk(mu_);
    return held_[p];
  }
  // The next chunk requests are answered these ways, their bodies unread.
  void script(std::vector<Answer> a) {
    std::lock_guard lk(mu_);
    script_.insert(script_.end(), a.begin(), a.end());
  }
  void planSaysZero() {
    std::lock_guard lk(mu_);
    planZero_ = true;
  }
  // Sessions from before are no longer taken.
  void newSecret() {
    std::lock_guard lk(mu_);
    token_ += "x";
  }
  std::vector<std::string> log() {
    std::lock_guard lk(mu_);
    return log_;
  }

 private:
  void handle(Request& q, Response& r) {
    std::unique_lock lk(mu_);
    if (q.path() == "/api/login") {
      auto body = q.readBody(4096);
      auto j = body ? parseJSON(*body) : std::nullopt;
      const bool right = j && j->is_object() && (*j)["pin"] == "482193";
      log_.push_back(right ? "login" : "bad login");
      if (!right) return r.send(403, "application/json", R"({"error":"Wrong PIN","code":"bad_pin"})");
      r.headers().set("Set-Cookie", "gladorvik=" + token_ + "; Path=/; HttpOnly");
      return r.send(200, "application/json", R"({"ok":true})");
    }
    if (q.header("X-Requested-With") != "xtransfer" || q.cookie("gladorvik") != token_) {
      log_.push_back("401 " + q.path());
      return r.send(401, "application/json", R"({"error":"Log in","code":"auth"})");
    }
    if (q.path() == "/api/plan") {
      auto body = q.readBody(1 << 20);
      auto j = body ? parseJSON(*body) : std::nullopt;
      json items = json::array();
      for (const auto& it : *j) {
        const std::string p = it["p"];
        items.push_back({{"o", planZero_ ? 0 : static_cast<int64_t>(held_[p].size())}});
      }
      log_.push_back("plan " + std::to_string(items.size()));
      return r.send(200, "application/json", encodeJSON(json{{"free", -1}, {"items", items}, {"need", 0}}));
    }
    const std::string p = *q.query("p");
    const int64_t s = std::stoll(*q.query("s")), o = std::stoll(*q.query("o"));
    const int64_t len = *q.contentLength();
    log_.push_back("up " + p + " " + std::to_string(o) + "+" + std::to_string(len));
    if (!script_.empty()) {
      Answer a = script_.front();
      script_.pop_front();
      return r.send(a.status, "application/json", a.body);
    }
    std::string& have = held_[p];
    if (o != static_cast<int64_t>(have.size()))
      return r.send(409, "application/json", R"({"offset":)" + std::to_string(have.size()) + "}");
    lk.unlock();
    auto body = q.readBody(static_cast<size_t>(len));
    lk.lock();
    if (!body) return;
    have += *body;
    if (static_cast<int64_t>(have.size()) == s)
      return r.send(200, "application/json", encodeJSON(json{{"done", true}, {"name", p}}));
    r.send(200, "application/json", R"({"offset":)" + std::to_string(have.size()) + "}");
  }

  std::mutex mu_;
  std::map<std::string, std::string> held_;
  std::deque<Answer> script_;
  std::vector<std::string> log_;
  std::string token_ = "tok";
  bool planZero_ = false;
  http::testing::TestServer srv_;  // last: it stops before the state goes
};

std::string bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

class Uploads : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_.Attach([this](desk::OutFrame f) {
      std::lock_guard lk(mu_);
      frames_.push_back(f.flat());
      return Status{};
    });
    up_ = std::make_unique<Uploader>(Env::posix(), UploadOptions{"127.0.0.1", "482193", 0,
                                                                 [this](const std::string& l) {
                                                                   std::lock_guard lk(mu_);
                                                                   said_.push_back(l);
                                                                 }},
                                     &fx_);
    up_->SetWebPort(pc_.port());
  }
  std::string file(const std::string& name, const std::string& data) {
    const std::string p = tmp_ / name;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  // The lines said that hold text.
  std::vector<std::string> said(const std::string& text) {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& l : said_)
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
  // The JSON of the frames of one type.
  std::vector<json> frames(uint8_t type) {
    std::lock_guard lk(mu_);
    std::vector<json> out;
    for (const auto& f : frames_)
      if (!f.empty() && static_cast<uint8_t>(f[0]) == type) out.push_back(*parseJSON(f.substr(1)));
    return out;
  }

  TempFolder tmp_;
  StandIn pc_;
  std::mutex mu_;
  std::vector<std::string> said_, frames_;
  desk::FileXfer fx_{nullptr};
  std::unique_ptr<Uploader> up_;
};

TEST_F(Uploads, GoOnFromTheOffsetThePcHoldsAndTellTheLink) {
  const std::string a = bytes(1000, 1), b = bytes(300, 2);
  pc_.hold("Box/a.bin", a.substr(0, 400));
  file("Box/a.bin", a);
  file("Box/b.bin", b);
  auto replies = up_->accept({tmp_ / "Box"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok) << replies[0].text;
  up_->waitIdle();
  EXPECT_TRUE(pc_.held("Box/a.bin") == a);
  EXPECT_TRUE(pc_.held("Box/b.bin") == b);
  // Only what the PC did not have went: a.bin from 400 on.
  EXPECT_EQ(pc_.log(), (std::vector<std::string>{"login", "plan 2", "up Box/a.bin 400+600", "up Box/b.bin 0+300"}));
  EXPECT_EQ(said("resuming Box/a.bin at 400 bytes").size(), 1u);
  EXPECT_EQ(said("sent Box/").size(), 2u);

  auto offers = frames(desk::FrameFileOffer);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0]["to"], "win");
  EXPECT_EQ(offers[0]["total"], 1300);
  EXPECT_EQ(offers[0]["files"][1]["name"], "Box/b.bin");
  EXPECT_FALSE(offers[0].contains("refs"));
  auto progress = frames(desk::FrameFileProgress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["done"], 1300);
  auto done = frames(desk::FrameFileDone);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["serial"], offers[0]["serial"]);
  EXPECT_EQ(done[0]["names"], (json{"Box/a.bin", "Box/b.bin"}));
  EXPECT_EQ(done[0]["ok"], true);
}

TEST_F(Uploads, AConflictABreakAndAForgottenSessionAreWorkedThrough) {
  const std::string a = bytes(1000, 3);
  pc_.hold("a.bin", a.substr(0, 250));
  pc_.planSaysZero();
  file("a.bin", a);
  // The plan says 0, the chunk learns 250 from the 409; then the PC fails
  // once, and then it forgets the session.
  pc_.script({{409, R"({"offset":250})"}, {503, R"({"error":"busy"})"}});
  ASSERT_TRUE(up_->accept({tmp_ / "a.bin"})[0].ok);
  up_->waitIdle();
  EXPECT_TRUE(pc_.held("a.bin") == a);
  EXPECT_EQ(pc_.log(), (std::vector<std::string>{"login", "plan 1", "up a.bin 0+1000", "up a.bin 250+750",
                                                 "plan 1", "up a.bin 0+1000", "up a.bin 250+750"}));
  EXPECT_EQ(said("upload of a.bin broke off: the PC answered 503 (busy); trying again in 1 s").size(), 1u);

  pc_.newSecret();
  const std::string c = bytes(10, 4);
  file("c.bin", c);
  ASSERT_TRUE(up_->accept({tmp_ / "c.bin"})[0].ok);
  up_->waitIdle();
  EXPECT_TRUE(pc_.held("c.bin") == c);
  EXPECT_EQ(said("sent c.bin (10 bytes)").size(), 1u);
}

TEST_F(Uploads, AFileThePcRefusesIsLetGoAndTheRestAreSent) {
  file("x.bin", "xx");
  file("y.bin", "yyy");
  pc_.script({{422, R"({"error":"Bad name","code":"bad_path"})"}});
  auto replies = up_->accept({tmp_ / "x.bin", tmp_ / "missing.bin", tmp_ / "y.bin", "relative.bin"});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_FALSE(replies[1].ok);
  EXPECT_NE(replies[1].text.find("missing.bin does not exist; nothing is sent for it"), std::string::npos);
  EXPECT_TRUE(replies[2].ok);
  EXPECT_EQ(replies[3].text, "relative.bin is not an absolute path");
  up_->waitIdle();
  EXPECT_EQ(said("the PC refused x.bin: the PC answered 422 (Bad name)").size(), 1u);
  EXPECT_EQ(pc_.held("y.bin"), "yyy");
  EXPECT_EQ(said("1 file of 2 not sent").size(), 1u);
  auto done = frames(desk::FrameFileDone);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["names"], (json{"y.bin"}));
  EXPECT_EQ(done[0]["msg"], "1 of 2 files not sent");
}

}  // namespace
}  // namespace talmora::companion
