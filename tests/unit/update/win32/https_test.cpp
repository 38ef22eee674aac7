// HTTPS through WinHTTP: a server whose certificate no store of the system
// trusts is refused. The server is nginx, started on 127.0.0.1 by
// tests/windows/update_https.sh, which names it in TALMORA_TEST_HTTPS_URL;
// without it (the program run on its own) the test is skipped.
//
// The trusted side cannot be tested under Wine 8: its WinHTTP checks the
// chain against the roots it reads from the host's certificate files, and a
// test certificate added to the prefix's Root store (current user or local
// machine) is still refused, so a local server cannot be made trusted.
#include <gtest/gtest.h>

#include <cstdlib>

#include "talmora/update/errors.h"
#include "win_fixture.h"

namespace talmora::update::testing {
namespace {

using WinHttps = WinUpdateFixture;

TEST_F(WinHttps, CertificateNoStoreTrustsIsRefused) {
  const char* url = std::getenv("TALMORA_TEST_HTTPS_URL");
  if (!url || !*url) GTEST_SKIP() << "TALMORA_TEST_HTTPS_URL names no HTTPS server (tests/windows/update_https.sh)";
  Updater u(env, options(std::string(url) + "/update/talmora-transfer.json"));
  Result<UpdState> r = u.updCheck();
  ASSERT_FALSE(r);
  EXPECT_EQ(updCode(r.error()), error::net);
  EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
  EXPECT_FALSE(u.updSnapshot().Latest);
}

}  // namespace
}  // namespace talmora::update::testing
