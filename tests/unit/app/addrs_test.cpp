#include "talmora/app/addrs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "talmora/app/console.h"
#include "talmora/testing/fault_env.h"

#include "test_support.h"

namespace talmora {
namespace {

Adapter up(std::string name, std::vector<std::string> addrs) { return Adapter{std::move(name), true, false, std::move(addrs)}; }

std::vector<std::string> ips(const std::vector<addrInfo>& l) {
  std::vector<std::string> out;
  for (const auto& a : l) out.push_back(a.IP);
  return out;
}

TEST(RankAddrs, PutsLanBeforeDirectBeforeOtherAndVirtualLast) {
  auto l = rankAddrs({up("Public", {"8.8.4.4"}),
                      up("vEthernet (WSL)", {"172.20.0.1"}),
                      up("Ethernet", {"169.254.10.2"}),
                      up("Wi-Fi", {"192.168.1.20", "fe80::1c2a:3bff:fe4d:5e6f", "2001:db8::1"}),
                      up("eth1", {"10.1.2.3", "172.32.0.1", "172.31.255.1"})},
                     8081);
  EXPECT_EQ(ips(l), (std::vector<std::string>{"192.168.1.20", "10.1.2.3", "172.31.255.1", "169.254.10.2",
                                              "8.8.4.4", "172.32.0.1", "172.20.0.1"}));
  EXPECT_EQ(l[0].URL, "http://192.168.1.20:8081");
  EXPECT_EQ(l[0].Kind, "lan");
  EXPECT_EQ(l[0].rank, 1);
  EXPECT_EQ(l[3].Kind, "direct");
  EXPECT_EQ(l[4].Kind, "other");
  EXPECT_EQ(l[5].Kind, "other");  // 172.32/16 is outside the private /12
  EXPECT_TRUE(l[6].Virtual);
  EXPECT_EQ(l[6].rank, 11);
  EXPECT_EQ(l[6].Iface, "vEthernet (WSL)");
}

TEST(RankAddrs, SkipsDownAndLoopbackAdaptersAndUnmapsMappedIPv6) {
  auto l = rankAddrs({Adapter{"lo", true, true, {"127.0.0.1", "::1"}},
                      Adapter{"eth0", false, false, {"192.168.5.5"}},
                      up("eth2", {"::ffff:10.9.8.7", "::ffff:0:0:1", "not-an-ip"})},
                     80);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].IP, "10.9.8.7");
  EXPECT_EQ(l[0].URL, "http://10.9.8.7:80");
}

TEST(IsVirtualAdapter, KnowsTheWordsOfEveryBuild) {
  for (const char* v : {"VirtualBox Host-Only Network", "vEthernet (Default Switch)", "VMware Network Adapter VMnet8",
                        "Bluetooth Network Connection", "Tailscale", "ZeroTier One", "Npcap Loopback", "docker0",
                        "Hyper-V Virtual Ethernet Adapter", "vEthernet (WSL)", "Hamachi", "Radmin VPN"})
    EXPECT_TRUE(isVirtualAdapter(v)) << v;
  for (const char* r : {"eth0", "enp3s0", "wlan0", "wlp2s0", "Wi-Fi", "Ethernet 2", "eno1", "bond0", "usb0", "br0"})
    EXPECT_FALSE(isVirtualAdapter(r)) << r;
}

TEST(ContainsAny, MatchesSubstringsAndNothingForNoWords) {
  EXPECT_TRUE(containsAny("vethernet (wsl)", {"wsl"}));
  EXPECT_FALSE(containsAny("eth0", {"wsl", "vbox"}));
  EXPECT_FALSE(containsAny("anything", {}));
}

TEST(AddrLines, ShowsVirtualOnlyWhenNothingRealExists) {
  test::LangGuard g("en");
  auto withReal = rankAddrs({up("vEthernet (WSL)", {"172.20.0.1"}), up("Wi-Fi", {"192.168.1.20"}),
                             up("Ethernet", {"169.254.10.2"})},
                            8080);
  EXPECT_EQ(addrLines(withReal),
            "      http://192.168.1.20:8080      Wi-Fi, Wi-Fi / shared network\n"
            "      http://169.254.10.2:8080      Ethernet, direct cable\n");
  auto onlyVirtual = rankAddrs({up("VirtualBox Host-Only Network", {"192.168.56.1"}), up("docker0", {"172.17.0.1"})}, 8080);
  EXPECT_EQ(addrLines(onlyVirtual), "      http://192.168.56.1:8080      VirtualBox Host-Only Network, virtual adapter\n");
  auto other = rankAddrs({up("ppp0", {"81.2.3.4"})}, 8080);
  EXPECT_EQ(addrLines(other), "      http://81.2.3.4:8080          ppp0, network\n");
}

TEST(AddrLines, SaysNoneYetInBothLanguages) {
  {
    test::LangGuard g("en");
    EXPECT_EQ(addrLines({}),
              "      (none yet — this computer isn't connected to any network)\n"
              "      Connect to Wi-Fi or link the computers with a cable —\n"
              "      the address will appear here and in the browser window.\n");
  }
  test::LangGuard g("ru");
  EXPECT_EQ(addrLines({}),
            "      (пока нет — компьютер не подключён ни к одной сети)\n"
            "      Подключите Wi-Fi или соедините компьютеры кабелем —\n"
            "      адрес появится здесь и в окне браузера.\n");
  auto l = rankAddrs({up("eth0", {"192.168.0.9"}), up("docker0", {"10.8.0.2"})}, 8080);
  EXPECT_EQ(addrLabel(l[0]), "общая сеть / Wi-Fi");
  EXPECT_EQ(addrLabel(l[1]), "виртуальный адаптер");
}

TEST(NewAddrLines, AnnouncesNewRealAddressesAndForgetsGoneOnes) {
  test::LangGuard g("en");
  std::set<std::string> known;
  for (const auto& a : rankAddrs({}, 8080)) known.insert(a.IP);
  auto cable = rankAddrs({up("eth0", {"169.254.3.4"}), up("docker0", {"172.17.0.1"})}, 8080);
  auto lines = newAddrLines(known, cable);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "\n  New address for the Mac:  http://169.254.3.4:8080   (eth0, direct cable)\n");
  EXPECT_EQ(known, (std::set<std::string>{"169.254.3.4", "172.17.0.1"}));
  EXPECT_TRUE(newAddrLines(known, cable).empty());
  // Renamed adapter, same address: nothing new.
  EXPECT_TRUE(newAddrLines(known, rankAddrs({up("eth9", {"169.254.3.4"})}, 8080)).empty());
  // Gone and back: announced again.
  EXPECT_TRUE(newAddrLines(known, {}).empty());
  test::LangGuard ru("ru");
  lines = newAddrLines(known, cable);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "\n  Появился новый адрес для Mac:  http://169.254.3.4:8080   (eth0, кабель напрямую)\n");
}

TEST(NewAddrLines, AnAdaptersNameIsShownWithItsControlsEscaped) {
  test::LangGuard g("en");
  std::set<std::string> known;
  auto lines = newAddrLines(known, rankAddrs({up("eth\x1B[2K\xC2\x85", {"169.254.3.4"})}, 8080));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "\n  New address for the Mac:  http://169.254.3.4:8080   (eth\\x1B[2K\\u0085, direct cable)\n");
}

TEST(LocalAddrs, UsesTheAdapterSeamAndTheSystemByDefault) {
  setAdapterSource([] { return std::vector<Adapter>{up("Wi-Fi", {"192.168.1.20"})}; });
  auto l = localAddrs(9000);
  setAdapterSource(nullptr);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].URL, "http://192.168.1.20:9000");
  // The real list never holds loopback or IPv6 addresses.
  for (const auto& a : localAddrs(9000)) {
    EXPECT_NE(a.IP.rfind("127.", 0), 0u) << a.IP;
    EXPECT_EQ(a.IP.find(':'), std::string::npos) << a.IP;
  }
  bool sawLoopback = false;
  for (const auto& ad : systemAdapters()) sawLoopback = sawLoopback || ad.loopback;
  EXPECT_TRUE(sawLoopback);
}

TEST(AddrInfoJson, WritesFieldsInOrderWithoutRank) {
  addrInfo a{"http://10.0.0.2:8080", "10.0.0.2", "eth0", "lan", false, 1};
  EXPECT_EQ(encodeJSON(toJSON(a)),
            "{\"url\":\"http://10.0.0.2:8080\",\"ip\":\"10.0.0.2\",\"iface\":\"eth0\",\"kind\":\"lan\",\"virtual\":false}\n");
}

// The watcher announces an address once, however many rounds see it, at
// its pace on the Env's clock, and ends when stopped in the middle of a pause.
TEST(WatchAddrs, AnnouncesANewAddressOnceAndStopsWhenAsked) {
  while (consoleLines.tryPop()) {
  }
  setAdapterSource([] { return std::vector<Adapter>{up("eth0", {"10.0.0.2"}), up("wlan0", {"192.168.7.9"})}; });
  FaultEnv env(test::systemEnv());
  env.stopWaitsAfter(3);
  watchAddrs(8080, rankAddrs({up("eth0", {"10.0.0.2"})}, 8080), env).join();  // three rounds
  std::vector<std::string> lines;
  while (auto l = consoleLines.tryPop()) lines.push_back(*l);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("http://192.168.7.9:8080"), std::string::npos) << lines[0];
  EXPECT_EQ(env.waits(), std::vector<std::chrono::milliseconds>(3, kAddrWatchEvery));

  FaultEnv held(test::systemEnv());
  held.holdWaits(true);
  { std::jthread watcher = watchAddrs(8080, {}, held); }  // returns: the stop ends the pause
  setAdapterSource(nullptr);
  EXPECT_FALSE(consoleLines.tryPop());
}

}  // namespace
}  // namespace talmora
