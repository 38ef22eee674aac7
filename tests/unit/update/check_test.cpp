// The manifest check: answers of the update server, signatures, the state
// file and the download address.
#include <gtest/gtest.h>

#include "talmora/update/updater.h"
#include "talmora/util/json.h"
#include "update_fixture.h"

namespace talmora::update::testing {
namespace {

using UpdateCheck = UpdateFixture;

TEST_F(UpdateCheck, ManifestSignedByTheReleaseToolIsKeptInTheStateFile) {
  const std::string tool = TEST_UPDATE_TOOL;
  ASSERT_TRUE(updfmt::testing::run("'" + tool + "' keygen '" + tmp.file("release-key") + "' >/dev/null"));
  std::string pub = readBytes(tmp.file("release-key/public.b64"));
  while (!pub.empty() && (pub.back() == '\n' || pub.back() == ' ')) pub.pop_back();
  ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("www/update") + "'"));
  writeBytes(tmp.file("www/update/Talmora-Transfer"), exe);
  writeBytes(tmp.file("manifest.json"), manifestText(release("3.2.2")));
  ASSERT_TRUE(updfmt::testing::run("'" + tool + "' sign --key '" + tmp.file("release-key/private.pem") + "' '" +
                                   tmp.file("manifest.json") + "' > '" + tmp.file("www/update/talmora-transfer.json") +
                                   "'"));
  Nginx nginx(tmp.file("www"), tmp.path());
  ASSERT_TRUE(nginx.ok());

  UpdaterOptions o = options(nginx.base() + "/update/talmora-transfer.json");
  o.pubkey = pub;
  {
    Updater u(env, o);
    Result<UpdState> st = u.updCheck();
    ASSERT_TRUE(st) << st.error().text;
    ASSERT_TRUE(st->Latest);
    EXPECT_EQ(st->Latest->Version, "3.2.2");
    EXPECT_EQ(st->Latest->NotesEN, "Fixes\nand improvements");
    EXPECT_EQ(st->Checked, clock.nowMs());
    EXPECT_FALSE(st->Err);
    EXPECT_EQ(st->Phase, "idle");
    ASSERT_TRUE(u.updAvailable());
  }
  const std::string file = o.dataDir + "/update.json";
  EXPECT_EQ(fileMode(file), 0600u);
  std::string text = readBytes(file);
  EXPECT_EQ(text.rfind("{\n  \"checked\": " + std::to_string(clock.nowMs()) + ",\n  \"latest\": {", 0), 0u) << text;

  // A later process knows the manifest without asking again.
  Updater again(env, o);
  UpdState st = again.updSnapshot();
  ASSERT_TRUE(st.Latest);
  EXPECT_EQ(st.Latest->Version, "3.2.2");
  EXPECT_EQ(st.Checked, clock.nowMs());
}

TEST_F(UpdateCheck, HTTPSCertificatesAreVerified) {
  // A certificate for 127.0.0.2 that no system store knows.
  const std::string cert = tmp.file("cert.pem"), certKey = tmp.file("cert-key.pem");
  ASSERT_TRUE(updfmt::testing::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                   "-subj /CN=127.0.0.2 -addext subjectAltName=IP:127.0.0.2 -keyout '" + certKey +
                                   "' -out '" + cert + "'"));
  ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("www/update") + "'"));
  writeBytes(tmp.file("www/update/talmora-transfer.json"), manifestText(signedRelease("3.2.2")));
  Nginx nginx(tmp.file("www"), tmp.path(), "", cert, certKey);
  ASSERT_TRUE(nginx.ok());
  UpdaterOptions o = options(nginx.base() + "/update/talmora-transfer.json");
  {
    Updater u(env, o);
    Result<UpdState> r = u.updCheck();
    ASSERT_FALSE(r);
    EXPECT_EQ(updCode(r.error()), error::net);
    EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
  }
  // Trusted once its certificate is in the store the client uses.
  o.caFile = cert;
  Updater trusting(env, o);
  Result<UpdState> r = trusting.updCheck();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(trusting.updAvailable());
}

TEST_F(UpdateCheck, EachServerAnswerGivesItsError) {
  OpenSslKey other(tmp, "other");
  ASSERT_TRUE(other.ok());
  updfmt::Manifest foreign = release("3.2.2");
  foreign.Sig = other.sign(updfmt::Signed(foreign));
  updfmt::Manifest lowerProduct = release("3.2.2");
  lowerProduct.Product = "talmora transfer";
  lowerProduct.Sig = key.sign(updfmt::Signed(lowerProduct));
  updfmt::Manifest huge = release("3.2.2");
  huge.NotesEN = std::string(70 * 1024, 'n');
  huge.Sig = key.sign(updfmt::Signed(huge));

  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string pubkey;  // "" means the test key
    std::string error;   // "" means success
  };
  const std::string good = manifestText(signedRelease("3.2.2"));
  std::vector<Case> cases = {
      {"not published", 404, "", "", ""},
      {"server error", 500, good, "", "upd_server: 500"},
      {"not json", 200, "<html>", "", "upd_server: bad json"},
      {"json but not a manifest", 200, "[1,2]", "", "upd_server: bad json"},
      {"over the 64 KiB bound", 200, manifestText(huge), "", "upd_server: bad json"},
      {"another key", 200, manifestText(foreign), "", "upd_sig: signature mismatch"},
      {"product in lower case", 200, manifestText(lowerProduct), "", "upd_sig: bad manifest"},
      {"build without a key", 200, good, "none", "upd_sig: bad public key"},
      {"good, padded", 200, "\n  " + good + "\n", "", ""},
  };
  FaultServer server(exe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    UpdaterOptions o = options(server.base() + "/update/talmora-transfer.json");
    o.dataDir = data.path();
    if (std::string(c.pubkey) == "none") o.pubkey = "";
    Updater u(env, o);
    // A manifest known from before is kept by every failure.
    const bool keyless = o.pubkey.empty();
    server.setManifest(200, good);
    if (!keyless) {
      ASSERT_TRUE(u.updCheck());
    }
    server.setManifest(c.status, c.body);
    clock.advance(std::chrono::minutes(1));
    Result<UpdState> r = u.updCheck();
    UpdState st = u.updSnapshot();
    EXPECT_EQ(st.Checked, clock.nowMs());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_FALSE(st.Err);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
      EXPECT_EQ(st.Err, updCode(r.error()));
    }
    ASSERT_EQ(st.Latest.has_value(), !keyless);
    if (!keyless) {
      EXPECT_EQ(st.Latest->Version, "3.2.2");
    }
  }
}

TEST_F(UpdateCheck, NoAnswerIsANetworkError) {
  UpdaterOptions o = options("http://127.0.0.2:" + std::to_string(freePort()) + "/update/talmora-transfer.json");
  Updater u(env, o);
  Result<UpdState> r = u.updCheck();
  ASSERT_FALSE(r);
  EXPECT_EQ(updCode(r.error()), error::net);
  EXPECT_EQ(u.updSnapshot().Err, error::net);
}

TEST_F(UpdateCheck, ManifestOfTheRunningVersionIsKeptButNotOffered) {
  FaultServer server(exe);
  server.setManifest(200, manifestText(signedRelease("v3.2.1.0")));
  Updater u(env, options(server.base() + "/update/talmora-transfer.json"));
  ASSERT_TRUE(u.updCheck());
  EXPECT_TRUE(u.updSnapshot().Latest);
  EXPECT_FALSE(u.updAvailable());
  Status d = u.updDownload();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text, "upd_none");
}

TEST_F(UpdateCheck, NewManifestTurnsAFailedDownloadBackToIdle) {
  FaultServer server(exe);
  server.setManifest(200, manifestText(signedRelease("3.2.2")));
  server.script({{Fault::Status, 0, 404}});
  Updater u(env, options(server.base() + "/update/talmora-transfer.json"));
  ASSERT_TRUE(u.updCheck());
  ASSERT_TRUE(u.updDownload());
  u.waitDownload();
  EXPECT_EQ(u.updSnapshot().Phase, "error");
  // The same manifest again changes nothing; another one starts afresh.
  ASSERT_TRUE(u.updCheck());
  EXPECT_EQ(u.updSnapshot().Phase, "error");
  server.setManifest(200, manifestText(signedRelease("3.2.3")));
  ASSERT_TRUE(u.updCheck());
  UpdState st = u.updSnapshot();
  EXPECT_EQ(st.Phase, "idle");
  EXPECT_EQ(st.Total, 0);
}

TEST_F(UpdateCheck, StateFileThatDoesNotVerifyIsIgnored) {
  UpdaterOptions o = options("http://127.0.0.2:1/update/talmora-transfer.json");
  ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + o.dataDir + "'"));
  updfmt::Manifest m = signedRelease("3.2.2");
  m.NotesEN += "!";
  writeBytes(o.dataDir + "/update.json",
             "{\"checked\": 5, \"latest\": " + manifestText(m) + "}");
  Updater u(env, o);
  UpdState st = u.updSnapshot();
  EXPECT_FALSE(st.Latest);
  EXPECT_EQ(st.Checked, 0);
}

TEST(UpdateExeURL, ResolvesAgainstTheManifestAddressAndAcceptsOnlyHTTP) {
  UpdaterOptions o;
  o.manifestURL = "https://updates.example/update/talmora-transfer.json";
  Updater u(Env::posix(), o);
  struct Case {
    std::string url, want;
  };
  for (const Case& c : std::vector<Case>{
           {"Talmora-Transfer", "https://updates.example/update/Talmora-Transfer"},
           {"../bin/Talmora-Transfer-3.2.2", "https://updates.example/bin/Talmora-Transfer-3.2.2"},
           {"/x/y", "https://updates.example/x/y"},
           {"http://mirror.example/a", "http://mirror.example/a"},
           {"HTTPS://mirror.example/a", "https://mirror.example/a"},
           {"ftp://mirror.example/a", "error: bad url"},
           {"file:///etc/passwd", "error: bad url"},
       }) {
    updfmt::Manifest m;
    m.URL = c.url;
    Result<std::string> r = u.updExeURL(m);
    EXPECT_EQ(r ? *r : "error: " + r.error().text, c.want) << c.url;
  }
}

}  // namespace
}  // namespace talmora::update::testing
