// The companion's pieces: the saved pairing and its file modes, where the
// discovery question goes, the answers reduced to PCs, the waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "talmora/companion/finding.h"
#include "talmora/companion/session.h"
#include "talmora/companion/settings.h"
#include "talmora/testing/temp_dir.h"

namespace talmora::companion {
namespace {

unsigned modeOf(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(CompanionPairing, IsSavedOwnerOnlyReadBackAndForgotten) {
  TempFolder tmp;
  const std::string path = tmp / "cfg/Talmora Transfer/companion.json";
  Env& env = Env::posix();
  EXPECT_EQ(loadPairing(env, path).host, "");
  const Pairing p{"192.0.2.7", 8077, "desk-pc", "482193"};
  ASSERT_TRUE(savePairing(env, path, p));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(tmp / "cfg/Talmora Transfer"), 0700u);
  EXPECT_EQ(loadPairing(env, path), p);
  // A PC known to speak the second handshake version stays known.
  const Pairing v2{"192.0.2.7", 8077, "desk-pc", "482193", true};
  ASSERT_TRUE(savePairing(env, path, v2));
  EXPECT_EQ(loadPairing(env, path), v2);
  EXPECT_EQ(*forgetPairing(env, path), true);
  EXPECT_EQ(*forgetPairing(env, path), false);
  EXPECT_EQ(loadPairing(env, path).host, "");
}

TEST(CompanionPairing, AFileThatIsNotAWholePairingIsNotTrusted) {
  TempFolder tmp;
  const std::string path = tmp / "companion.json";
  for (const char* text : {"", "{", "[]", R"({"host":"h","port":8077,"name":"n"})",
                           R"({"host":"h","port":0,"pin":"1"})", R"({"host":"h","port":"8077","pin":"1"})",
                           R"({"host":1,"port":8077,"pin":"1"})"}) {
    std::ofstream(path) << text;
    EXPECT_EQ(loadPairing(Env::posix(), path).host, "") << text;
  }
}

TEST(CompanionFinding, TargetsAnswersAndChoices) {
  auto t = parseTargets("127.0.0.2:9000,127.0.0.3");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 2u);
  EXPECT_EQ((*t)[0].port, 9000);
  EXPECT_EQ((*t)[1].port, desk::kDiscoveryPort);
  for (const char* bad : {"", "host.example", "127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:x"})
    EXPECT_FALSE(parseTargets(bad)) << bad;
  EXPECT_EQ(broadcastTargets().front().addr, "255.255.255.255");

  auto answer = [](std::string addr, int port, std::string name) {
    desk::DiscoveryAnswer a;
    a.addr = std::move(addr);
    a.port = port;
    a.name = std::move(name);
    return a;
  };
  // The same PC asked at two broadcast addresses answers twice; a foreign
  // datagram (port 0) is no PC.
  auto pcs = distinctPcs({answer("10.0.0.5", 8077, "a"), answer("10.0.0.9", 0, ""), answer("10.0.0.5", 8077, "a"),
                          answer("10.0.0.6", 8077, "b")});
  ASSERT_EQ(pcs.size(), 2u);
  EXPECT_EQ(pcList(pcs), (std::vector<std::string>{"  1) a (10.0.0.5:8077)", "  2) b (10.0.0.6:8077)"}));
  struct {
    const char* typed;
    int want;
  } picks[] = {{"1", 0}, {" 2\n", 1}, {"0", -1}, {"3", -1}, {"", -1}, {"1a", -1}, {"-1", -1}};
  for (const auto& c : picks) EXPECT_EQ(pickByNumber(c.typed, 2), c.want) << c.typed;
  for (const char* what : {"same network", "switched on", "firewall"})
    EXPECT_NE(noPcText().find(what), std::string::npos) << what;
}

TEST(CompanionSession, WaitsGrowToThirtySecondsAndPcTextIsMadePrintable) {
  const int want[] = {1, 2, 4, 8, 16, 30, 30};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(reconnectWait(i).count(), want[i]) << i;
  EXPECT_EQ(reconnectWait(1000).count(), 30);
  EXPECT_EQ(printable("pc\x1b[2J\n\x7f"), "pc?[2J??");
}

}  // namespace
}  // namespace talmora::companion
