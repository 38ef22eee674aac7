// The update routes: guards, the state answer, the error answer, install
// from a package and the install with restart, against a real Updater.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <gtest/gtest.h>

#include "service_fixture.h"
#include "talmora/service/update/update_service.h"
#include "talmora/testing/fault_env.h"
#include "talmora/update/updater.h"
#include "talmora/util/crypto.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace talmora::testing {
namespace {

using updfmt::testing::OpenSslKey;
using updfmt::testing::readBytes;
using updfmt::testing::TempDir;
using updfmt::testing::writeBytes;

std::string hexOf(const std::string& data) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char b : sha256(data)) out += d[b >> 4], out += d[b & 15];
  return out;
}

// A listener on 127.0.0.2 that accepts connections and never answers.
struct SilentServer {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  SilentServer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd); }
};

struct UpdateRoutes : ::testing::Test {
  TempDir tmp;
  OpenSslKey key{tmp};
  SilentServer silent;
  std::string program = "#!/bin/sh\necho \"$*\" > \"$(dirname \"$0\")/started\"\n";
  FaultEnv env;  // the real files; the restart starts the program for real
  std::unique_ptr<ServiceContext> ctx;
  std::unique_ptr<UpdateService> service;
  std::unique_ptr<LoopbackServer> http;
  std::atomic<int> exits{0};
  std::mutex logMu;
  std::vector<std::string> logLines;
  int port = 0;

  void SetUp() override {
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("app") + "'"));
    writeBytes(tmp.file("app/talmora-transfer"), "old");
    env.startProgramsForReal(true);
    update::UpdaterOptions o;
    o.dataDir = tmp.file("data");
    o.manifestURL = "http://127.0.0.2:" + std::to_string(silent.port) + "/update/talmora-transfer.json";
    o.version = "3.2.1";
    o.pubkey = key.publicB64();
    o.exePath = tmp.file("app/talmora-transfer");
    o.args = {"-port", "1", "/a file"};
    o.manifestTimeout = std::chrono::seconds(2);
    UpdateServiceOptions so;
    so.updater = o;
    so.cancelWait = std::chrono::milliseconds(0);
    so.exitProcess = [this] { ++exits; };
    so.log = [this](std::string line) {
      std::lock_guard lk(logMu);
      logLines.push_back(std::move(line));
    };
    ctx = std::make_unique<ServiceContext>(env, nullPlatform(env), testConfig(), "token");
    ctx->port = 8123;  // the restart's
    service = std::make_unique<UpdateService>(*ctx, so);
    auto r = std::make_shared<http::Router>();
    // The rows of the service's route table.
    UpdateService& u = *service;
    r->exact("/api/update", hostOnly(on(u, &UpdateService::handleState)));
    r->exact("/api/update/check", post(hostOnly(on(u, &UpdateService::handleCheck))));
    r->exact("/api/update/download", post(hostOnly(on(u, &UpdateService::handleDownload))));
    r->exact("/api/update/cancel", post(hostOnly(on(u, &UpdateService::handleCancel))));
    r->exact("/api/update/file", post(hostOnly(on(u, &UpdateService::handleFile))));
    r->exact("/api/update/install", post(hostOnly(on(u, &UpdateService::handleInstall))));
    http = std::make_unique<LoopbackServer>([r](http::Request& q, http::Response& s) { r->handle(q, s); });
    port = http->port;
  }
  void TearDown() override {
    http.reset();
    service.reset();
  }
  update::Updater& updater() { return service->updater(); }
  bool logged(const std::string& line) {
    std::lock_guard lk(logMu);
    return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
  }

  updfmt::Manifest manifest(const std::string& version) {
    updfmt::Manifest m;
    m.Product = "Talmora Transfer";
    m.Version = version;
    m.URL = "Talmora-Transfer";
    m.Size = static_cast<int64_t>(program.size());
    m.SHA256 = hexOf(program);
    m.Date = "2026-12-18";
    m.NotesRU = "Исправления";
    m.NotesEN = "Fixes";
    m.Sig = key.sign(updfmt::Signed(m));
    return m;
  }
  std::string package(const updfmt::Manifest& m) {
    updfmt::testing::RawZip z;
    z.entries.push_back({"talmora-transfer.json", updfmt::manifestJSON(m).dump()});
    z.entries.push_back({"Talmora-Transfer.exe", program});
    return z.build();
  }
  RawReply hostPost(const std::string& path, const std::string& body = "") {
    return rawRequest(port, "POST", path, {"Host: localhost", "X-Requested-With: xtransfer"}, body);
  }
  json bodyOf(const RawReply& r) { return parseJSON(r.body).value_or(json()); }
  // Polls cond (an event the test waits for, not time passing) for up to 30 s.
  static bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 3000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
  }
};

TEST_F(UpdateRoutes, GuardsRefuseOtherDevicesAndRequestsWithoutTheMarker) {
  for (const char* path : {"/api/update/check", "/api/update/download", "/api/update/cancel", "/api/update/file",
                           "/api/update/install"}) {
    SCOPED_TRACE(path);
    RawReply remote = rawRequest(port, "POST", path, {"Host: 127.0.0.2", "X-Requested-With: xtransfer"});
    EXPECT_EQ(remote.status, 403);
    EXPECT_EQ(bodyOf(remote)["code"], "host_only");
    RawReply noMarker = rawRequest(port, "POST", path, {"Host: localhost"});
    EXPECT_EQ(noMarker.status, 403);
    EXPECT_EQ(bodyOf(noMarker)["code"], "bad_request");
    RawReply get = rawRequest(port, "GET", path, {"Host: localhost", "X-Requested-With: xtransfer"});
    EXPECT_EQ(get.status, 403);
    EXPECT_EQ(bodyOf(get)["code"], "bad_request");
  }
  EXPECT_EQ(bodyOf(rawRequest(port, "GET", "/api/update", {"Host: 127.0.0.2"}))["code"], "host_only");
}

TEST_F(UpdateRoutes, StateAnswerWithoutAndWithAnOffer) {
  RawReply r = rawRequest(port, "GET", "/api/update", {"Host: localhost"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "{\"current\":\"3.2.1\",\"phase\":\"idle\",\"done\":0,\"total\":0,\"checked\":0,\"err\":\"\",\"auto\":true}\n");

  RawReply file = hostPost("/api/update/file", package(manifest("3.2.2")));
  EXPECT_EQ(file.status, 200) << file.body;
  const std::string size = std::to_string(program.size());
  EXPECT_EQ(file.body, "{\"current\":\"3.2.1\",\"phase\":\"ready\",\"done\":" + size + ",\"total\":" + size +
                           ",\"checked\":0,\"err\":\"\",\"auto\":true,\"update\":{\"version\":\"3.2.2\",\"date\":"
                           "\"2026-12-18\",\"size\":" + size + ",\"notesRu\":\"Исправления\",\"notesEn\":\"Fixes\"}}\n");
}

TEST_F(UpdateRoutes, FailuresAnswerTheUpdateErrorBody) {
  RawReply old = hostPost("/api/update/file", package(manifest("3.2.1")));
  EXPECT_EQ(old.status, 500);
  EXPECT_EQ(old.body, "{\"error\":\"upd_old: 3.2.1\",\"code\":\"upd_old\"}\n");

  RawReply none = hostPost("/api/update/download");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.body, "{\"error\":\"upd_none\",\"code\":\"upd_none\"}\n");

  RawReply install = hostPost("/api/update/install");
  EXPECT_EQ(install.status, 500);
  EXPECT_EQ(bodyOf(install)["code"], "upd_notready");
  EXPECT_EQ(readBytes(tmp.file("app/talmora-transfer")), "old");
}

TEST_F(UpdateRoutes, TwoDownloadsStartOneAndCancelReturnsToIdle) {
  // A newer version known from an earlier check; its server accepts and stays silent.
  ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("data") + "'"));
  writeBytes(tmp.file("data/update.json"),
             "{\"checked\": 1, \"latest\": " + updfmt::manifestJSON(manifest("3.2.2")).dump() + "}");

  RawReply first = hostPost("/api/update/download");
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(bodyOf(first)["phase"], "downloading");
  RawReply second = hostPost("/api/update/download");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(bodyOf(second)["phase"], "downloading");
  EXPECT_EQ(bodyOf(second)["total"], program.size());

  RawReply install = hostPost("/api/update/install");
  EXPECT_EQ(install.status, 500);
  EXPECT_EQ(bodyOf(install)["code"], "upd_notready");

  RawReply cancel = hostPost("/api/update/cancel");
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(bodyOf(cancel)["err"], "");
  updater().waitDownload();
  json st = bodyOf(rawRequest(port, "GET", "/api/update", {"Host: localhost"}));
  EXPECT_EQ(st["phase"], "idle");
  EXPECT_EQ(st["err"], "");
  EXPECT_EQ(st["update"]["version"], "3.2.2");
}

TEST_F(UpdateRoutes, InstallSwapsRestartsAndThenExits) {
  ASSERT_EQ(hostPost("/api/update/file", package(manifest("3.2.2"))).status, 200);
  RawReply r = hostPost("/api/update/install");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true,\"version\":\"3.2.2\"}\n");
  EXPECT_EQ(readBytes(tmp.file("app/talmora-transfer")), program);
  EXPECT_EQ(readBytes(tmp.file("app/talmora-transfer.old")), "old");
  EXPECT_TRUE(eventually([&] { return exits > 0 && ::access(tmp.file("app/started").c_str(), F_OK) == 0; }));
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(readBytes(tmp.file("app/started")), "-port 8123 -updated /a file\n");
  EXPECT_EQ(env.sessionDirs(), std::vector<std::string>{tmp.file("app")});
  // The exit waited its delay on the service's Env, then logged.
  EXPECT_EQ(env.waits(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(700)});
  EXPECT_TRUE(logged("exit: updating to 3.2.2"));
}

TEST_F(UpdateRoutes, ProgramThatCannotStartAnswersUpdRestartAndTheProcessStays) {
  ASSERT_EQ(hostPost("/api/update/file", package(manifest("3.2.2"))).status, 200);
  env.add({FaultEnv::Op::startSession, ENOENT});
  RawReply r = hostPost("/api/update/install");
  const std::string exe = tmp.file("app/talmora-transfer");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"upd_restart: start " + exe + ": No such file or directory\",\"code\":\"upd_restart\"}\n");
  EXPECT_TRUE(logged("update restart: start " + exe + ": No such file or directory"));
  // The swap stands: the next manual start runs the new version.
  EXPECT_EQ(readBytes(exe), program);
  EXPECT_EQ(readBytes(exe + ".old"), "old");
  service->stop();
  EXPECT_EQ(exits, 0);
  EXPECT_TRUE(env.waits().empty());
}

TEST_F(UpdateRoutes, StopCancelsTheExitStillWaitingAfterAnInstall) {
  ASSERT_EQ(hostPost("/api/update/file", package(manifest("3.2.2"))).status, 200);
  env.holdWaits(true);
  RawReply r = hostPost("/api/update/install");
  EXPECT_EQ(r.status, 200);
  ASSERT_TRUE(eventually([&] { return env.waits().size() == 1; }));
  // The held delay ends only by its stop: stop() returning shows the thread was told and has ended.
  service->stop();
  EXPECT_EQ(exits, 0);
  EXPECT_FALSE(logged("exit: updating to 3.2.2"));
}

}  // namespace
}  // namespace talmora::testing
