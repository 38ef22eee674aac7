// The WinHTTP client against a scripted server on 127.0.0.1: the manifest
// request with its bound and time-out, the ranged transfer with resume, the
// size limit, the stall guard and cancel, and the updater's check and
// download through it. Plain HTTP: see https_test.cpp for certificates.
#include <gtest/gtest.h>

#include "fetch.h"
#include "talmora/update/errors.h"
#include "talmora/updfmt/manifest.h"
#include "win_fixture.h"
#include "win_server.h"

namespace talmora::update::testing {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

const ClientOptions kClient{"Talmora-Transfer/3.2.1", ""};

using WinHttpSmall = WinUpdateFixture;

TEST_F(WinHttpSmall, ReadsStatusAndBodyUpToTheBound) {
  WinServer server(exe);
  struct Case {
    const char* name;
    int status;
    std::string body;
    size_t limit;
    std::string want;
  };
  const std::string big = randomBytes(200 * 1024, 3);
  for (const Case& c : std::vector<Case>{{"whole", 200, "{\"a\":1}", 65536, "{\"a\":1}"},
                                          {"not published", 404, "gone", 65536, "gone"},
                                          {"server error", 500, "", 65536, ""},
                                          {"cut at the bound", 200, big, 65536, big.substr(0, 65536)},
                                          {"bound across blocks", 200, big, 100000, big.substr(0, 100000)}}) {
    SCOPED_TRACE(c.name);
    server.setManifest(c.status, c.body);
    Result<SmallAnswer> a =
        getSmall(server.base() + "/update/talmora-transfer.json", kClient, c.limit, seconds(45), {});
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->body, c.want);
  }
  EXPECT_EQ(server.userAgents().back(), "Talmora-Transfer/3.2.1");
}

TEST_F(WinHttpSmall, NoListenerIsAnErrorWithoutAnswer) {
  Result<SmallAnswer> a =
      getSmall("http://127.0.0.1:" + std::to_string(closedPort()) + "/x", kClient, 100, seconds(45), {});
  ASSERT_FALSE(a);
  EXPECT_NE(updCode(a.error()), error::cancel);
  EXPECT_FALSE(a.error().text.empty());
}

TEST_F(WinHttpSmall, ServerThatNeverAnswersTimesOut) {
  WinServer server(exe);
  server.script({{Fault::Silent}}, true);
  Result<SmallAnswer> a =
      getSmall(server.base() + "/update/talmora-transfer.json", kClient, 100, milliseconds(500), {});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text, "timed out");
}

TEST_F(WinHttpSmall, StopEndsARequestWaitingForTheServer) {
  WinServer server(exe);
  server.script({{Fault::Silent}}, true);
  std::stop_source stop;
  std::optional<Result<SmallAnswer>> got;
  std::thread t([&] { got = getSmall(server.base() + "/update/talmora-transfer.json", kClient, 100, hours(1), stop.get_token()); });
  ASSERT_TRUE(eventually([&] { return server.userAgents().size() == 1; }));
  stop.request_stop();
  t.join();
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(updCode(got->error()), error::cancel);
}

struct WinHttpRange : WinUpdateFixture {
  std::string part() const { return file("x.part"); }
  RangeJob job(const WinServer& s, int64_t offset, std::stop_token cancel = {}) {
    RangeJob j;
    j.url = s.base() + "/update/Talmora-Transfer.exe";
    j.partPath = part();
    j.offset = offset;
    j.expected = static_cast<int64_t>(exe.size());
    j.cancel = std::move(cancel);
    j.env = &env;
    return j;
  }
};

TEST_F(WinHttpRange, ResumesAfterACutFromThePartsSize) {
  WinServer server(exe);
  const int64_t cut = static_cast<int64_t>(exe.size()) * 4 / 10;
  server.script({{Fault::DropAt, cut}});
  Status first = rangeTransfer(job(server, 0), kClient);
  ASSERT_FALSE(first);
  EXPECT_EQ(updCode(first.error()), error::net) << first.error().text;
  EXPECT_EQ(readBytes(part()), exe.substr(0, static_cast<size_t>(cut)));

  std::vector<int64_t> seen;
  RangeJob again = job(server, cut);
  again.progress = [&](int64_t c) { seen.push_back(c); };
  Status second = rangeTransfer(again, kClient);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(readBytes(part()), exe);
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(cut) + "-"}));
  ASSERT_FALSE(seen.empty());
  EXPECT_GT(seen.front(), cut);
  EXPECT_EQ(seen.back(), static_cast<int64_t>(exe.size()));
}

TEST_F(WinHttpRange, AnswersEndTheTransferWithTheirErrors) {
  struct Case {
    const char* name;
    Fault fault;
    int64_t offset;
    std::string error;  // "" for success
    std::string part;   // what the part file holds afterwards; "" unchecked
  };
  const std::string junk(1000, 'z');
  const std::vector<Case> cases = {
      {"whole file", {Fault::Serve}, 0, "", exe},
      {"range ignored: start again from 0", {Fault::IgnoreRange}, 1000, "", exe},
      {"more bytes than the size", {Fault::TooLong, 10}, 0, "upd_bad: too long", ""},
      {"executable missing", {Fault::Status, 0, 404}, 0, "upd_server: 404", junk},
      {"server error", {Fault::Status, 0, 500}, 0, "upd_net: 500", junk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WinServer server(exe);
    writeBytes(part(), junk);
    server.script({c.fault});
    Status s = rangeTransfer(job(server, c.offset), kClient);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << s.error().text;
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text, c.error);
    }
    if (!c.part.empty()) {
      EXPECT_EQ(readBytes(part()), c.part);
    }
  }
}

TEST_F(WinHttpRange, ServerThatStopsSendingIsStalled) {
  WinServer server(exe);
  server.script({{Fault::StallAfter, 1000}});
  RangeJob j = job(server, 0);
  j.stall = milliseconds(500);
  Status s = rangeTransfer(j, kClient);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "upd_net: stalled");
  EXPECT_EQ(readBytes(part()), exe.substr(0, 1000));
}

TEST_F(WinHttpRange, CancelEndsAStalledTransferAtOnce) {
  WinServer server(exe);
  server.script({{Fault::StallAfter, 1000}});
  std::stop_source cancel;
  RangeJob j = job(server, 0, cancel.get_token());
  j.stall = hours(1);
  j.progress = [&](int64_t c) {
    if (c == 1000) cancel.request_stop();
  };
  Status s = rangeTransfer(j, kClient);
  ASSERT_FALSE(s);
  EXPECT_EQ(updCode(s.error()), error::cancel);
  EXPECT_EQ(readBytes(part()), exe.substr(0, 1000));
}

using WinUpdater = WinUpdateFixture;

TEST_F(WinUpdater, ChecksDownloadsAndStagesTheExecutable) {
  WinServer server(exe);
  server.setManifest(200, updfmt::manifestJSON(signedRelease("3.2.2", exe)).dump());
  UpdaterOptions o = options(server.base() + "/update/talmora-transfer.json");
  Updater u(env, o);
  Result<UpdState> st = u.updCheck();
  ASSERT_TRUE(st) << st.error().text;
  ASSERT_TRUE(u.updAvailable());
  ASSERT_TRUE(u.updDownload());
  u.waitDownload();
  UpdState done = u.updSnapshot();
  EXPECT_EQ(done.Phase, "ready");
  EXPECT_FALSE(done.Err);
  EXPECT_EQ(done.Staged, o.dataDir + "/update/Talmora-Transfer-3.2.2.exe");
  EXPECT_EQ(readBytes(done.Staged), exe);
  EXPECT_FALSE(exists(done.Staged + ".part"));
  EXPECT_EQ(server.ranges(), std::vector<std::string>{""});
  // A later process finds it staged.
  Updater again(env, o);
  EXPECT_EQ(again.updSnapshot().Phase, "ready");
}

TEST_F(WinUpdater, CheckAnswersGiveTheirErrors) {
  WinServer server(exe);
  struct Case {
    int status;
    std::string body, error;
  };
  for (const Case& c : std::vector<Case>{{404, "", ""},
                                         {500, "", "upd_server: 500"},
                                         {200, "<html>", "upd_server: bad json"}}) {
    SCOPED_TRACE(c.status);
    server.setManifest(c.status, c.body);
    Updater u(env, options(server.base() + "/update/talmora-transfer.json"));
    Result<UpdState> r = u.updCheck();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST(WinUpdateExeURL, ResolvesAgainstTheManifestAddressAndAcceptsOnlyHTTP) {
  UpdaterOptions o;
  o.manifestURL = "https://updates.example/update/talmora-transfer.json";
  Updater u(Env::win32(), o);
  struct Case {
    std::string url, want;
  };
  for (const Case& c : std::vector<Case>{
           {"Talmora-Transfer.exe", "https://updates.example/update/Talmora-Transfer.exe"},
           {"../bin/Talmora-Transfer-3.2.2.exe", "https://updates.example/bin/Talmora-Transfer-3.2.2.exe"},
           {"/x/y", "https://updates.example/x/y"},
           {"http://mirror.example/a", "http://mirror.example/a"},
           {"HTTPS://mirror.example/a", "https://mirror.example/a"},
           {"ftp://mirror.example/a", "error: bad url"},
           {"file:///C:/Windows/win.ini", "error: bad url"},
       }) {
    updfmt::Manifest m;
    m.URL = c.url;
    Result<std::string> r = u.updExeURL(m);
    EXPECT_EQ(r ? *r : "error: " + r.error().text, c.want) << c.url;
  }
}

}  // namespace
}  // namespace talmora::update::testing
