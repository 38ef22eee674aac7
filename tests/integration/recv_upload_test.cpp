// Planning, chunked upload, completion and activity over real HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "harness.h"
#include "recv_common.h"

namespace talmora::itest {
namespace {

using namespace recv;
namespace fs = std::filesystem;

constexpr int64_t kTime = 1'700'000'000'000;

class RecvUpload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    box_ = new Sandbox();
    prog_ = Program::start(*box_).release();
    ASSERT_NE(prog_, nullptr);
    remote_ = new Client(prog_->port());
    host_ = new Client(prog_->port(), Client::Kind::host);
    ASSERT_EQ(remote_->login(prog_->pin()).status, 200);
  }
  static void TearDownTestSuite() {
    delete remote_;
    delete host_;
    delete prog_;
    delete box_;
  }
  static std::string save() { return box_->saveDir(); }
  static Client& remote() { return *remote_; }
  static Client& host() { return *host_; }

  static Sandbox* box_;
  static Program* prog_;
  static Client* remote_;
  static Client* host_;
};
Sandbox* RecvUpload::box_;
Program* RecvUpload::prog_;
Client* RecvUpload::remote_;
Client* RecvUpload::host_;

TEST_F(RecvUpload, PlanRefusesBadElementsAloneAndPlansTheRest) {
  std::string deep, deeper;
  for (int i = 0; i < 64; ++i) deep += "d/";
  deeper = deep + "x";
  deep.pop_back();
  nlohmann::json body = nlohmann::json::array({
      {{"p", "a/../b"}, {"s", 1}, {"m", 1}},
      {{"p", ""}, {"s", 1}, {"m", 1}},
      {{"p", "/"}, {"s", 1}, {"m", 1}},
      {{"p", "./."}, {"s", 1}, {"m", 1}},
      {{"p", deeper}, {"s", 1}, {"m", 1}},
      {{"p", deep}, {"s", 7}, {"m", 1}},
      {{"p", "neg.bin"}, {"s", -1}, {"m", 1}},
      {{"p", "plan/ok.bin"}, {"s", 5}, {"m", 1}},
  });
  Reply r = remote().post("/api/plan", body.dump(), {"X-Lang: en"});
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  ASSERT_EQ(j["items"].size(), 8u);
  struct Want {
    std::string code, err;
  } want[] = {
      {"bad_path", "Invalid path"}, {"empty_name", "Empty file name"}, {"empty_name", "Empty file name"},
      {"empty_name", "Empty file name"}, {"too_deep", "Folders are nested too deeply"}, {"", ""},
      {"bad_size", "Invalid size"}, {"", ""},
  };
  for (size_t i = 0; i < 8; ++i) {
    const auto& it = j["items"][i];
    EXPECT_EQ(it.value("code", ""), want[i].code) << i;
    EXPECT_EQ(it.value("err", ""), want[i].err) << i;
    EXPECT_EQ(it["o"], 0) << i;
    EXPECT_FALSE(it.contains("skip")) << i;
  }
  EXPECT_EQ(j["need"], 12);
  EXPECT_GE(j["free"].get<int64_t>(), 0);
  // Refusals are texts of the request's language.
  r = remote().post("/api/plan", R"([{"p":"a/../b","s":1,"m":1}])", {"X-Lang: ru"});
  EXPECT_EQ(r.json()["items"][0]["err"], "Недопустимый путь");
}

TEST_F(RecvUpload, PlanRefusesWholeBodiesThatAreNotLists) {
  std::string big = "[";
  for (int i = 0; i < 10001; ++i) big += i ? ",{}" : "{}";
  big += "]";
  struct Case {
    std::string body, code;
  } cases[] = {
      {big, "list_too_big"},
      {"not json", "bad_request"},
      {R"({"p":"x"})", "bad_request"},
      {R"([{"p":"x","s":"12"}])", "bad_request"},
  };
  for (const auto& c : cases) {
    Reply r = remote().post("/api/plan", c.body);
    EXPECT_EQ(r.status, 400) << c.code;
    EXPECT_EQ(r.json()["code"], c.code);
    EXPECT_EQ(r.json()["args"], nlohmann::json::array());
  }
  EXPECT_EQ(remote().get("/api/plan").status, 403);
  Client stranger(prog_->port());
  EXPECT_EQ(stranger.post("/api/plan", "[]").status, 401);
  EXPECT_EQ(remote().post("/api/host/plan", "[]").status, 403);
}

TEST_F(RecvUpload, PlanTreatsInvalidUtf8AsReplacementCharacter) {
  Reply r = remote().post("/api/plan", "[{\"p\":\"bad\xff.txt\",\"s\":3,\"m\":1}]");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["items"][0]["o"], 0);
  EXPECT_FALSE(r.json()["items"][0].contains("code"));
}

TEST_F(RecvUpload, ChunksAssembleTheFileByteForByte) {
  std::string data = randomBytes(3 * 1024 * 1024 + 123, 1);
  int64_t s = int64_t(data.size());
  size_t chunk = 1024 * 1024 + 1;
  for (size_t o = 0; o < data.size(); o += chunk) {
    Reply r = upChunk(remote(), "three/parts.bin", s, int64_t(o), kTime, data.substr(o, chunk));
    ASSERT_EQ(r.status, 200) << r.body;
    if (o + chunk < data.size()) {
      EXPECT_EQ(r.json()["offset"], int64_t(o + chunk));
      Reply p = planOne(remote(), "three/parts.bin", s, kTime);
      EXPECT_EQ(p.json()["items"][0]["o"], int64_t(o + chunk));
      EXPECT_EQ(p.json()["need"], s - int64_t(o + chunk));
      auto item = host().get("/api/host/activity").json()["items"][0];
      EXPECT_EQ(item["name"], "three/parts.bin");
      EXPECT_EQ(item["got"], int64_t(o + chunk));
      EXPECT_EQ(item["done"], false);
    } else {
      EXPECT_EQ(r.json(), (nlohmann::json{{"done", true}, {"name", "three/parts.bin"}}));
    }
  }
  EXPECT_TRUE(slurp(save() + "/three/parts.bin") == data);
  EXPECT_EQ(mtimeMsOf(save() + "/three/parts.bin"), kTime);
  EXPECT_TRUE(prog_->waitForLine("Received: three/parts.bin  (3.0 MB)"));

  Reply a = host().get("/api/host/activity");
  ASSERT_EQ(a.status, 200);
  auto it = a.json()["items"][0];
  EXPECT_EQ(it["name"], "three/parts.bin");
  EXPECT_EQ(it["size"], s);
  EXPECT_EQ(it["got"], s);
  EXPECT_EQ(it["done"], true);
  EXPECT_EQ(it["from"].get<std::string>().rfind("127.", 0), 0u);
  EXPECT_FALSE(it.contains("key"));
  EXPECT_LE(it["updated"].get<int64_t>(), a.json()["now"].get<int64_t>());
  EXPECT_GE(a.json()["total"].get<int64_t>(), s);

  // Complete now: planned as skipped, and the chunk is answered unread.
  Reply p = planOne(remote(), "three/parts.bin", s, kTime);
  EXPECT_EQ(p.json()["items"][0]["skip"], true);
  EXPECT_EQ(p.json()["need"], 0);
  Reply again = upChunk(remote(), "three/parts.bin", s, 0, kTime, data.substr(0, 10));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["name"], "three/parts.bin");
  EXPECT_EQ(remote().get("/api/host/activity").status, 403);
}

TEST_F(RecvUpload, ChunkParametersAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    std::string query;
    long status;
    std::string code;
  } cases[] = {
      {"p=a/../b&s=4&o=0&m=1", 422, "bad_path"},
      {"p=&s=4&o=0&m=1", 422, "empty_name"},
      {"s=4&o=0&m=1", 422, "empty_name"},
      {"p=x.bin&o=0&m=1", 400, "bad_params"},
      {"p=x.bin&s=4&o=0", 400, "bad_params"},
      {"p=x.bin&s=four&o=0&m=1", 400, "bad_params"},
      {"p=x.bin&s=-1&o=0&m=1", 400, "bad_params"},
      {"p=x.bin&s=4&o=-1&m=1", 400, "bad_params"},
      {"p=x.bin&s=4&o=5&m=1", 400, "bad_params"},
      {"p=x.bin&s=4&o=2&m=1", 400, "too_much_data"},
      {"p=x.bin&s=3&o=0&m=1", 400, "too_much_data"},
  };
  for (const auto& c : cases) {
    Call call;
    call.method = "POST";
    call.path = "/api/up?" + c.query;
    call.body = "abcd";
    call.marker = true;
    Reply r = remote().request(call);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.json()["code"], c.code) << c.query;
  }
  // Nothing of the refused chunks reached a partial file.
  EXPECT_EQ(planOne(remote(), "x.bin", 4, 1).json()["items"][0]["o"], 0);

  // A chunked body has no declared length; a huge one is refused unread.
  std::string cookie = remote().cookies()["gladorvik"];
  {
    RawConn c(prog_->port());
    ASSERT_TRUE(c.ok());
    c.send("POST " + upTarget(false, "x.bin", 4, 0, 1) + " HTTP/1.1\r\nHost: 127.0.0.2\r\nX-Requested-With: xtransfer"
           "\r\nCookie: gladorvik=" + cookie + "\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n");
    bool closed;
    std::string got = c.readAll(5s, &closed);
    EXPECT_NE(got.find(" 411 "), std::string::npos) << got;
    EXPECT_NE(got.find("need_length"), std::string::npos);
  }
  {
    RawConn c(prog_->port());
    ASSERT_TRUE(c.ok());
    std::string head = rawUpHead(prog_->port(), upTarget(false, "huge.bin", int64_t(1) << 40, 0, 1), 268435457, cookie);
    c.send(head.insert(head.size() - 2, "Connection: close\r\n"));
    bool closed;
    std::string got = c.readAll(5s, &closed);
    EXPECT_NE(got.find(" 413 "), std::string::npos) << got;
    EXPECT_NE(got.find("chunk_too_big"), std::string::npos);
  }
}

TEST_F(RecvUpload, ChunkAtTheWrongOffsetLearnsThePartialSize) {
  std::string data = randomBytes(2000, 2);
  ASSERT_EQ(upChunk(remote(), "off/a.bin", 2000, 0, kTime, data.substr(0, 800)).json()["offset"], 800);
  Reply r = upChunk(remote(), "off/a.bin", 2000, 1000, kTime, data.substr(1000, 500));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json(), (nlohmann::json{{"offset", 800}}));
  r = upChunk(remote(), "off/a.bin", 2000, 0, kTime, data.substr(0, 100));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["offset"], 800);

  // Without the partial file the upload starts anew.
  for (const auto& p : partials(save())) fs::remove(p);
  r = upChunk(remote(), "off/a.bin", 2000, 800, kTime, data.substr(800));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["offset"], 0);
  r = upWhole(remote(), "off/a.bin", data, kTime, 2000);
  EXPECT_EQ(r.json()["done"], true);
  EXPECT_TRUE(slurp(save() + "/off/a.bin") == data);
}

TEST_F(RecvUpload, EmptyFileCompletesInOneRequest) {
  Reply r = upChunk(remote(), "empty/zero.txt", 0, 0, kTime, "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (nlohmann::json{{"done", true}, {"name", "empty/zero.txt"}}));
  EXPECT_TRUE(fs::is_regular_file(save() + "/empty/zero.txt"));
  EXPECT_EQ(fs::file_size(save() + "/empty/zero.txt"), 0u);
}

TEST_F(RecvUpload, DeletedFileIsUploadedAnew) {
  std::string data = randomBytes(5000, 3);
  ASSERT_EQ(upWhole(remote(), "again/f.bin", data, kTime, 5000).json()["done"], true);
  fs::remove(save() + "/again/f.bin");
  Reply r = upChunk(remote(), "again/f.bin", 5000, 0, kTime, data.substr(0, 1000));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["offset"], 1000);
  r = upChunk(remote(), "again/f.bin", 5000, 1000, kTime, data.substr(1000));
  EXPECT_EQ(r.json()["done"], true);
  EXPECT_TRUE(slurp(save() + "/again/f.bin") == data);

  // Its activity item stays done while the new upload's "got" rises.
  auto items = host().get("/api/host/activity").json()["items"];
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0]["name"], "again/f.bin");
  EXPECT_EQ(items[0]["done"], true);
}

TEST_F(RecvUpload, DifferentFileUnderTheNameGetsANumberedName) {
  putFile(save() + "/clash/photo.jpg", "old contents", kTime);
  std::string data = randomBytes(3000, 4);
  Reply r = upWhole(remote(), "clash/photo.jpg", data, kTime, 3000);
  EXPECT_EQ(r.json(), (nlohmann::json{{"done", true}, {"name", "clash/photo (1).jpg"}}));
  EXPECT_EQ(slurp(save() + "/clash/photo.jpg"), "old contents");
  EXPECT_TRUE(slurp(save() + "/clash/photo (1).jpg") == data);
  EXPECT_EQ(host().get("/api/host/activity").json()["items"][0]["name"], "clash/photo (1).jpg");

  // A second different file takes the next number.
  std::string other = randomBytes(3001, 5);
  r = upWhole(remote(), "clash/photo.jpg", other, kTime, 3001);
  EXPECT_EQ(r.json()["name"], "clash/photo (2).jpg");
}

TEST_F(RecvUpload, SameFileAlreadyThereIsKeptAndThePartialDropped) {
  std::string data = randomBytes(4000, 6);
  putFile(save() + "/same/photo.jpg", data, kTime - 1500);
  Reply r = upWhole(remote(), "same/photo.jpg", data, kTime, 4000);
  EXPECT_EQ(r.json(), (nlohmann::json{{"done", true}, {"name", "same/photo.jpg"}}));
  EXPECT_FALSE(fs::exists(save() + "/same/photo (1).jpg"));
  for (const auto& p : partials(save())) EXPECT_EQ(p.filename().string().find("photo"), std::string::npos);
}

TEST_F(RecvUpload, PlanSkipsFilesWithinTwoSecondsOfTheirTime) {
  putFile(save() + "/skew/a.txt", "12345", kTime);
  struct Case {
    int64_t m;
    bool skip;
  } cases[] = {{kTime + 2000, true}, {kTime - 2000, true}, {kTime + 2001, false}, {kTime - 2001, false}};
  for (const auto& c : cases) {
    auto it = planOne(remote(), "skew/a.txt", 5, c.m).json()["items"][0];
    EXPECT_EQ(it.value("skip", false), c.skip) << c.m;
    EXPECT_EQ(it["o"], 0);
  }
  EXPECT_FALSE(planOne(remote(), "skew/a.txt", 6, kTime).json()["items"][0].value("skip", false));
}

TEST_F(RecvUpload, PathsAreNormalisedAndKeptOutOfTheServiceFolders) {
  std::string data = "slashes";
  ASSERT_EQ(upChunk(remote(), "norm\\y.txt", 7, 0, kTime, data.substr(0, 3)).json()["offset"], 3);
  // Both spellings name the same upload.
  EXPECT_EQ(planOne(remote(), "norm/y.txt", 7, kTime).json()["items"][0]["o"], 3);
  EXPECT_EQ(planOne(remote(), "./norm//y.txt", 7, kTime).json()["items"][0]["o"], 3);
  EXPECT_EQ(upChunk(remote(), "./norm//y.txt", 7, 3, kTime, data.substr(3)).json()["name"], "norm/y.txt");

  Reply r = upWhole(remote(), "To Mac/x.txt", "into the outbox?", kTime, 100);
  EXPECT_EQ(r.json()["name"], "_To Mac/x.txt");
  r = upWhole(remote(), ".talmora-transfer-temp/x", "into temp?", kTime, 100);
  EXPECT_EQ(r.json()["name"], "_.talmora-transfer-temp/x");
  r = upWhole(remote(), "dev/CON.txt", "reserved", kTime, 100);
  EXPECT_EQ(r.json()["name"], "dev/_CON.txt");
}

TEST_F(RecvUpload, OutboxUploadsStayOutOfTheActivity) {
  auto before = host().get("/api/host/activity").json();
  std::string data = randomBytes(10000, 7);
  // The same path for the save folder and the outbox: separate partial files.
  ASSERT_EQ(upChunk(remote(), "shared/doc.pdf", 10000, 0, kTime, data.substr(0, 100)).json()["offset"], 100);
  EXPECT_EQ(planOne(host(), "shared/doc.pdf", 10000, kTime, true).json()["items"][0]["o"], 0);
  before = host().get("/api/host/activity").json();

  Reply r = upWhole(host(), "shared/doc.pdf", data, kTime, 4000, true);
  EXPECT_EQ(r.json(), (nlohmann::json{{"done", true}, {"name", "shared/doc.pdf"}}));
  EXPECT_TRUE(slurp(save() + "/To Mac/shared/doc.pdf") == data);
  EXPECT_TRUE(prog_->waitForLine("For the Mac: shared/doc.pdf  (9.8 KB)"));
  auto after = host().get("/api/host/activity").json();
  EXPECT_EQ(after["total"], before["total"]);
  EXPECT_EQ(after["items"], before["items"]);
  // The save folder's partial is untouched.
  EXPECT_EQ(planOne(remote(), "shared/doc.pdf", 10000, kTime).json()["items"][0]["o"], 100);
  // Host routes are the host's alone.
  EXPECT_EQ(upChunk(remote(), "shared/doc.pdf", 10000, 0, kTime, "x", true).status, 403);
}

TEST_F(RecvUpload, NewerRequestCutsOffAHangingOne) {
  std::string data = randomBytes(50000, 8);
  std::string cookie = remote().cookies()["gladorvik"];
  RawConn hung(prog_->port());
  ASSERT_TRUE(hung.ok());
  ASSERT_TRUE(hung.send(rawUpHead(prog_->port(), upTarget(false, "hang/h.bin", 50000, 0, kTime), 50000, cookie) +
                        data.substr(0, 1000)));
  // Wait until the first request has stored what it got.
  for (int i = 0; i < 200 && planOne(remote(), "hang/h.bin", 50000, kTime).json()["items"][0]["o"] != 1000; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(planOne(remote(), "hang/h.bin", 50000, kTime).json()["items"][0]["o"], 1000);

  Reply r = upChunk(remote(), "hang/h.bin", 50000, 0, kTime, data.substr(0, 20000));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["offset"], 1000);
  bool closed;
  std::string got = hung.readAll(10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, "") << "the cut-off request must not be answered";

  r = upChunk(remote(), "hang/h.bin", 50000, 1000, kTime, data.substr(1000));
  EXPECT_EQ(r.json()["done"], true);
  EXPECT_TRUE(slurp(save() + "/hang/h.bin") == data);
}

// A client that sends part of a large chunk and pauses has those bytes in
// the partial file while it pauses; a newer request that cuts the chunk off
// keeps them, whether they were written before the cut or still queued.
TEST_F(RecvUpload, PausedChunkIsStoredAndACutOffKeepsWhatArrived) {
  const int64_t size = 2'000'000;
  std::string data = randomBytes(size_t(size), 10);
  std::string cookie = remote().cookies()["gladorvik"];
  for (bool waitForDisk : {true, false}) {
    SCOPED_TRACE(waitForDisk);
    std::string name = waitForDisk ? "pause/written.bin" : "pause/queued.bin";
    const auto before = partials(save());
    auto fresh = [&] {
      for (const auto& p : partials(save()))
        if (std::find(before.begin(), before.end(), p) == before.end()) return p.string();
      return std::string();
    };
    RawConn hung(prog_->port());
    ASSERT_TRUE(hung.ok());
    ASSERT_TRUE(hung.send(rawUpHead(prog_->port(), upTarget(false, name, size, 0, kTime), size, cookie)));
    // The chunk's handler has opened its partial file: the body goes
    // straight to its reads.
    for (int i = 0; i < 2000 && fresh().empty(); ++i) std::this_thread::sleep_for(10ms);
    const std::string part = fresh();
    ASSERT_FALSE(part.empty());
    ASSERT_TRUE(hung.send(data.substr(0, 100'000)));
    if (waitForDisk) {
      for (int i = 0; i < 2000 && std::filesystem::file_size(part) < 100'000; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(std::filesystem::file_size(part), 100'000u);
    }
    Reply r = upChunk(remote(), name, size, 0, kTime, data.substr(0, 20000));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json()["offset"], 100'000);
    bool closed;
    EXPECT_EQ(hung.readAll(10s, &closed), "") << "the cut-off request must not be answered";
    EXPECT_TRUE(closed);
    r = upChunk(remote(), name, size, 100'000, kTime, data.substr(100'000));
    EXPECT_EQ(r.json()["done"], true);
    EXPECT_TRUE(slurp(save() + "/" + name) == data);
  }
}

TEST_F(RecvUpload, DroppedConnectionMidChunkResumesFromWhatArrived) {
  std::string data = randomBytes(3 * 1024 * 1024, 9);
  std::string cookie = remote().cookies()["gladorvik"];
  {
    RawConn c(prog_->port());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.send(rawUpHead(prog_->port(), upTarget(false, "drop/d.bin", int64_t(data.size()), 0, kTime),
                                 int64_t(data.size()), cookie) +
                       data.substr(0, 1234567)));
    c.close();
  }
  int64_t o = -1;
  for (int i = 0; i < 300; ++i) {
    o = planOne(remote(), "drop/d.bin", int64_t(data.size()), kTime).json()["items"][0]["o"];
    if (o == 1234567) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(o, 1234567);
  Reply r = upChunk(remote(), "drop/d.bin", int64_t(data.size()), o, kTime, data.substr(size_t(o)));
  EXPECT_EQ(r.json()["done"], true);
  EXPECT_TRUE(slurp(save() + "/drop/d.bin") == data);
}

}  // namespace
}  // namespace talmora::itest
