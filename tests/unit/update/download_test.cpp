// The background download: resume by range, retries and their waits, the
// stall guard, cancel, and the size and fingerprint check.
#include <gtest/gtest.h>

#include "talmora/update/updater.h"
#include "update_fixture.h"

namespace talmora::update::testing {
namespace {

using std::chrono::seconds;

struct UpdateDownload : UpdateFixture {
  std::unique_ptr<FaultServer> server;
  std::unique_ptr<Updater> u;

  // A fault server offering `m` and an updater that has checked it.
  void offer(const updfmt::Manifest& m, UpdaterOptions* tweak = nullptr) {
    server = std::make_unique<FaultServer>(exe);
    server->setManifest(200, manifestText(m));
    UpdaterOptions o = options(server->base() + "/update/talmora-transfer.json");
    if (tweak) {
      tweak->manifestURL = o.manifestURL;
      o = *tweak;
    }
    u = std::make_unique<Updater>(env, o);
    Result<UpdState> st = u->updCheck();
    ASSERT_TRUE(st) << st.error().text;
  }
  UpdState finish() {
    u->waitDownload();
    return u->updSnapshot();
  }
  std::string part() const { return u->stagedName("3.2.2") + ".part"; }
  bool logged(const std::string& line) {
    std::lock_guard lk(logMu);
    return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
  }
};

TEST_F(UpdateDownload, FromNginxStagesTheFileAndStaysReadyAfterARestart) {
  ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("www/update") + "'"));
  writeBytes(tmp.file("www/update/Talmora-Transfer"), exe);
  writeBytes(tmp.file("www/update/talmora-transfer.json"), manifestText(signedRelease("3.2.2")));
  Nginx nginx(tmp.file("www"), tmp.path());
  ASSERT_TRUE(nginx.ok());
  UpdaterOptions o = options(nginx.base() + "/update/talmora-transfer.json");
  {
    Updater first(env, o);
    ASSERT_TRUE(first.updCheck());
    ASSERT_TRUE(first.updDownload());
    first.waitDownload();
    UpdState st = first.updSnapshot();
    EXPECT_EQ(st.Phase, "ready");
    EXPECT_FALSE(st.Err);
    EXPECT_EQ(st.Done, static_cast<int64_t>(exe.size()));
    EXPECT_EQ(st.Total, static_cast<int64_t>(exe.size()));
    EXPECT_EQ(st.Staged, o.dataDir + "/update/Talmora-Transfer-3.2.2");
    EXPECT_EQ(readBytes(st.Staged), exe);
    EXPECT_FALSE(updfmt::testing::run("test -e '" + st.Staged + ".part'"));
  }
  Updater second(env, o);
  UpdState st = second.updSnapshot();
  EXPECT_EQ(st.Phase, "ready");
  EXPECT_EQ(st.Done, static_cast<int64_t>(exe.size()));
  // A staged update is not downloaded again.
  ASSERT_TRUE(second.updDownload());
  EXPECT_EQ(nginx.accessLog().size(), 2u);
}

TEST_F(UpdateDownload, FromNginxResumesAPartLeftByAnEarlierProcess) {
  ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("www/update") + "'"));
  writeBytes(tmp.file("www/update/Talmora-Transfer"), exe);
  writeBytes(tmp.file("www/update/talmora-transfer.json"), manifestText(signedRelease("3.2.2")));
  Nginx nginx(tmp.file("www"), tmp.path());
  ASSERT_TRUE(nginx.ok());
  Updater u(env, options(nginx.base() + "/update/talmora-transfer.json"));
  ASSERT_TRUE(u.updCheck());
  const size_t cut = exe.size() * 4 / 10;
  writeBytes(u.stagedName("3.2.2") + ".part", exe.substr(0, cut));
  ASSERT_TRUE(u.updDownload());
  u.waitDownload();
  EXPECT_EQ(u.updSnapshot().Phase, "ready");
  EXPECT_EQ(readBytes(u.stagedName("3.2.2")), exe);
  std::vector<std::string> log = nginx.accessLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "/update/Talmora-Transfer bytes=" + std::to_string(cut) + "- 206");
}

TEST_F(UpdateDownload, ConnectionDroppedAt40PercentResumesFromThePart) {
  offer(signedRelease("3.2.2"));
  const int64_t cut = static_cast<int64_t>(exe.size()) * 4 / 10;
  server->script({{Fault::DropAt, cut}});
  ASSERT_TRUE(u->updDownload());
  UpdState st = finish();
  EXPECT_EQ(st.Phase, "ready");
  EXPECT_EQ(readBytes(st.Staged), exe);
  EXPECT_EQ(server->ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(cut) + "-"}));
  EXPECT_EQ(env.waits(), (std::vector<std::chrono::milliseconds>{seconds(5)}));
}

TEST_F(UpdateDownload, ServerIgnoringTheRangeMakesItStartAgainFromZero) {
  offer(signedRelease("3.2.2"));
  // What is on disk is not even the start of the file: only a restart from 0 gives the right fingerprint.
  writeBytes(part(), std::string(1000, 'z'));
  server->script({{Fault::IgnoreRange}});
  ASSERT_TRUE(u->updDownload());
  UpdState st = finish();
  EXPECT_EQ(st.Phase, "ready");
  EXPECT_EQ(readBytes(st.Staged), exe);
  EXPECT_EQ(server->ranges(), (std::vector<std::string>{"bytes=1000-"}));
}

TEST_F(UpdateDownload, BodyShorterThanTheFileIsRetriedFromWhereItEnded) {
  offer(signedRelease("3.2.2"));
  server->script({{Fault::ShortLength, 70000}});
  ASSERT_TRUE(u->updDownload());
  UpdState st = finish();
  EXPECT_EQ(st.Phase, "ready");
  EXPECT_EQ(server->ranges(), (std::vector<std::string>{"", "bytes=70000-"}));
}

TEST_F(UpdateDownload, FailuresEndWithTheirCodeAfterTheirRetries) {
  struct Case {
    const char* name;
    Fault fault;
    size_t requests;  // 8 attempts, or 1 when not retried
    error code;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"executable missing", {Fault::Status, 0, 404}, 1, error::server, "update download: upd_server: 404"},
      {"server error", {Fault::Status, 0, 500}, 8, error::net, "update download: upd_net: 500"},
      {"more bytes than the size", {Fault::TooLong, 10}, 8, error::bad, "update download: upd_bad: too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    UpdaterOptions o = options("");
    o.dataDir = data.path();
    env.clearWaits();
    logLines.clear();
    offer(signedRelease("3.2.2"), &o);
    server->script(std::vector<Fault>(8, c.fault));
    ASSERT_TRUE(u->updDownload());
    UpdState st = finish();
    EXPECT_EQ(st.Phase, "error");
    EXPECT_EQ(st.Err, c.code);
    EXPECT_EQ(server->ranges().size(), c.requests);
    EXPECT_TRUE(logged(c.log));
    std::vector<std::chrono::milliseconds> want;
    if (c.requests == 8) {
      for (int n = 0; n < 8; ++n) want.push_back(seconds(5 + 10 * n));
    }
    EXPECT_EQ(env.waits(), want);
    EXPECT_FALSE(updfmt::testing::run("test -e '" + u->stagedName("3.2.2") + "'"));
  }
}

TEST_F(UpdateDownload, WrongFingerprintRemovesThePartSoTheNextDownloadStartsOver) {
  updfmt::Manifest m = release("3.2.2");
  m.SHA256 = hexSHA256("something else");
  m.Sig = key.sign(updfmt::Signed(m));
  offer(m);
  ASSERT_TRUE(u->updDownload());
  UpdState st = finish();
  EXPECT_EQ(st.Phase, "error");
  EXPECT_EQ(st.Err, error::bad);
  EXPECT_TRUE(logged("update download: upd_bad: checksum mismatch"));
  EXPECT_FALSE(updfmt::testing::run("test -e '" + part() + "'"));
}

TEST_F(UpdateDownload, FingerprintInCapitalsMatches) {
  updfmt::Manifest m = release("3.2.2");
  for (char& c : m.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  m.Sig = key.sign(updfmt::Signed(m));
  offer(m);
  ASSERT_TRUE(u->updDownload());
  EXPECT_EQ(finish().Phase, "ready");
}

TEST_F(UpdateDownload, AddressOtherThanHTTPIsAServerError) {
  offer(signedRelease("3.2.2", "ftp://127.0.0.2/Talmora-Transfer"));
  ASSERT_TRUE(u->updDownload());
  UpdState st = finish();
  EXPECT_EQ(st.Err, error::server);
  EXPECT_TRUE(logged("update download: upd_server: bad url"));
  EXPECT_TRUE(server->ranges().empty());
}

TEST_F(UpdateDownload, NinetySecondsWithoutAByteEndTheAttemptAndTheNextOneResumes) {
  offer(signedRelease("3.2.2"));
  server->script({{Fault::StallAfter, 100000}});
  ASSERT_TRUE(u->updDownload());
  ASSERT_TRUE(eventually([&] { return u->updSnapshot().Done == 100000; }));
  // A second request while it runs starts nothing new.
  ASSERT_TRUE(u->updDownload());
  EXPECT_EQ(u->updSnapshot().Phase, "downloading");
  clock.advance(seconds(89));
  clock.advance(seconds(1));
  UpdState st = finish();
  EXPECT_EQ(st.Phase, "ready");
  EXPECT_EQ(server->ranges(), (std::vector<std::string>{"", "bytes=100000-"}));
  EXPECT_EQ(env.waits(), (std::vector<std::chrono::milliseconds>{seconds(5)}));
}

TEST_F(UpdateDownload, CancelEndsAStalledTransferAtOnce) {
  offer(signedRelease("3.2.2"));
  server->script({{Fault::StallAfter, 1000}});
  ASSERT_TRUE(u->updDownload());
  ASSERT_TRUE(eventually([&] { return u->updSnapshot().Done == 1000; }));
  // The clock does not move, so only the cancel can end the transfer.
  u->updCancelDownload();
  u->updCancelDownload();
  UpdState st = finish();
  EXPECT_EQ(st.Phase, "idle");
  EXPECT_FALSE(st.Err);
  EXPECT_EQ(server->ranges().size(), 1u);
  EXPECT_TRUE(logged("update download: upd_cancel"));
  // The part stays for the next download to resume.
  EXPECT_EQ(readBytes(part()), exe.substr(0, 1000));
}

TEST_F(UpdateDownload, CancelDuringTheWaitBetweenAttemptsEndsIt) {
  offer(signedRelease("3.2.2"));
  env.holdWaits(true);
  server->script({{Fault::Status, 0, 500}});
  ASSERT_TRUE(u->updDownload());
  ASSERT_TRUE(eventually([&] { return env.waits().size() == 1; }));
  u->updCancelDownload();
  UpdState st = finish();
  EXPECT_EQ(st.Phase, "idle");
  EXPECT_FALSE(st.Err);
  EXPECT_EQ(server->ranges().size(), 1u);
}

TEST_F(UpdateDownload, StopDuringTheWaitBetweenAttemptsEndsItWithoutTimePassing) {
  offer(signedRelease("3.2.2"));
  env.holdWaits(true);
  server->script({{Fault::Status, 0, 500}});
  ASSERT_TRUE(u->updDownload());
  ASSERT_TRUE(eventually([&] { return env.waits().size() == 1; }));
  const int64_t before = clock.nowMs();
  // A held wait ends only by its stop: returning proves the stop reached it.
  u->stop();
  UpdState st = u->updSnapshot();
  EXPECT_EQ(st.Phase, "idle");
  EXPECT_FALSE(st.Err);
  EXPECT_EQ(clock.nowMs(), before);
  EXPECT_EQ(server->ranges().size(), 1u);
  EXPECT_TRUE(logged("update download: upd_cancel"));
}

TEST_F(UpdateDownload, StopDuringAStalledTransferClosesAndKeepsThePart) {
  offer(signedRelease("3.2.2"));
  server->script({{Fault::StallAfter, 1000}});
  ASSERT_TRUE(u->updDownload());
  ASSERT_TRUE(eventually([&] { return u->updSnapshot().Done == 1000; }));
  const std::vector<std::string> during = openFiles();
  ASSERT_NE(std::find(during.begin(), during.end(), part()), during.end());
  u->stop();
  const std::vector<std::string> after = openFiles();
  EXPECT_EQ(std::find(after.begin(), after.end(), part()), after.end());
  EXPECT_EQ(u->updSnapshot().Phase, "idle");
  EXPECT_EQ(readBytes(part()), exe.substr(0, 1000));
}

TEST_F(UpdateDownload, DiskFailuresAreDiskErrors) {
  using Op = FaultEnv::Op;
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string log;  // after "update download: upd_disk: "
  };
  const std::vector<Case> cases = {
      {"disk full", [&] { env.diskFullAfter(100000); }, "write %: No space left on device"},
      {"part file cannot be opened", [&] { env.add({Op::open, EACCES, 1, FaultEnv::kForever, ".part"}); },
       "open %: Permission denied"},
      {"finished part cannot take its name", [&] { env.add({Op::rename, EACCES, 1, 1, ".part"}); },
       "rename %: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    UpdaterOptions o = options("");
    o.dataDir = data.path();
    logLines.clear();
    env.clearRules();
    offer(signedRelease("3.2.2"), &o);
    c.fault();
    ASSERT_TRUE(u->updDownload());
    UpdState st = finish();
    env.clearRules();
    EXPECT_EQ(st.Phase, "error");
    EXPECT_EQ(st.Err, error::disk);
    std::string want = "update download: upd_disk: " + c.log;
    want.replace(want.find('%'), 1, part());
    EXPECT_TRUE(logged(want)) << want;
    EXPECT_FALSE(updfmt::testing::run("test -e '" + u->stagedName("3.2.2") + "'"));
  }
}

TEST_F(UpdateDownload, PartLongerThanTheFileIsDiscarded) {
  offer(signedRelease("3.2.2"));
  writeBytes(part(), exe + "extra");
  ASSERT_TRUE(u->updDownload());
  EXPECT_EQ(finish().Phase, "ready");
  EXPECT_EQ(server->ranges(), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace talmora::update::testing
