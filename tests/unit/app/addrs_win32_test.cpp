#include <gtest/gtest.h>

#include <sstream>

#include "talmora/app/addrs.h"
#include "test_support.h"

// The adapters as GetAdaptersAddresses lists them. Under Wine they are the
// build machine's own, whose IPv4 addresses tests/windows/CMakeLists.txt
// passes in TALMORA_HOST_IPV4.
namespace talmora {
namespace {

TEST(SystemAdapters, ListsTheLoopbackAndTheMachinesAddresses) {
  const std::vector<Adapter> adapters = systemAdapters();
  bool loopback = false;
  for (const auto& a : adapters) {
    EXPECT_FALSE(a.name.empty());
    if (a.loopback) {
      loopback = true;
      EXPECT_TRUE(rankAddrs({Adapter{a.name, true, true, a.addrs}}, 8080).empty()) << "loopback is never listed";
    }
  }
  EXPECT_TRUE(loopback);

  const std::vector<addrInfo> listed = localAddrs(8080);
  for (const auto& a : listed) {
    EXPECT_EQ(a.URL, "http://" + a.IP + ":8080");
    EXPECT_NE(a.IP.rfind("127.", 0), 0u) << a.IP;
  }
  const auto host = test::getEnvVar("TALMORA_HOST_IPV4");
  if (!host) GTEST_SKIP() << "TALMORA_HOST_IPV4 not given";
  std::istringstream in(*host);
  for (std::string ip; in >> ip;) {
    bool found = false;
    for (const auto& a : listed) found = found || a.IP == ip;
    EXPECT_TRUE(found) << ip << " of the machine is not listed";
  }
}

// Windows names adapters for people; Linux's interface prefixes mean nothing there.
TEST(IsVirtualAdapter, OnWindowsOnlyTheWordsCount) {
  for (const char* real : {"tun0", "wg0", "tap1", "Ethernet", "Wi-Fi 2", "Local Area Connection* 3"})
    EXPECT_FALSE(isVirtualAdapter(real)) << real;
  EXPECT_TRUE(isVirtualAdapter("vEthernet (WSL)"));
}

}  // namespace
}  // namespace talmora
