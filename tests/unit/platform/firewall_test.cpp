#include "talmora/platform/firewall.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "stub_programs.h"

namespace talmora::platform {
namespace {

using Argv = std::vector<std::string>;

// pkexec as the administrator would answer it: runs the helper, or ends as
// pkexec does when the prompt is dismissed.
const char* kPkexecAgrees = "exec \"$@\"";
const char* kPkexecDeclined = "exit 126";
const char* kFirewalldNew =
    "case \"$*\" in\n"
    "  --state) exit 0;;\n"
    "  *--get-ports*) exit 101;;\n"  // no such service yet
    "esac\n"
    "exit 0";
const char* kFirewalldStopped = "exit 252";
const char* kUfwEmpty = "exit 0";

class FirewallTest : public ::testing::Test {
 protected:
  StubPrograms stubs;
  std::string helper;

  void SetUp() override {
    // The helper in a folder whose name a shell or a quoting slip would break.
    const std::string folder = stubs.dir() / "it's 100% here";
    std::filesystem::create_directory(folder);
    helper = folder + "/talmora-transfer-firewall";
    std::filesystem::copy_file(TALMORA_FIREWALL_HELPER, helper);
  }

  Status allow(int port) { return newLinuxFirewall(Env::posix(), helper)->allow(port); }

  // The firewall program's calls without the "--state" probes.
  std::vector<Argv> changes(const std::string& name) {
    std::vector<Argv> out;
    for (auto& c : stubs.callsOf(name))
      if (!(c.size() == 2 && c[1] == "--state")) out.push_back(c);
    return out;
  }
};

TEST_F(FirewallTest, AvailableOnlyWithARunningFirewalldOrUfwOnThePath) {
  EXPECT_FALSE(newLinuxFirewall(Env::posix(), helper)->available()) << "nothing installed";
  stubs.add("firewall-cmd", kFirewalldStopped);
  EXPECT_FALSE(newLinuxFirewall(Env::posix(), helper)->available()) << "firewalld installed, not running";
  EXPECT_EQ(stubs.callsOf("firewall-cmd"), (std::vector<Argv>{{"firewall-cmd", "--state"}}));
  stubs.add("ufw", kUfwEmpty);
  EXPECT_TRUE(newLinuxFirewall(Env::posix(), helper)->available()) << "ufw";
  stubs.add("firewall-cmd", kFirewalldNew);
  EXPECT_TRUE(newLinuxFirewall(Env::posix(), helper)->available()) << "firewalld running";
  EXPECT_TRUE(stubs.callsOf("ufw").empty()) << "ufw is found on the PATH, never started";
  EXPECT_FALSE(NullFirewall().available());
}

TEST_F(FirewallTest, FirewalldGetsTheProgramsServiceAndTheRuntimePortThroughOnePrompt) {
  stubs.add("pkexec", kPkexecAgrees);
  stubs.add("firewall-cmd", kFirewalldNew);
  stubs.add("ufw", kUfwEmpty);
  ASSERT_TRUE(allow(8080));
  EXPECT_EQ(stubs.callsOf("pkexec"), (std::vector<Argv>{{"pkexec", helper, "8080"}}));
  EXPECT_EQ(changes("firewall-cmd"), (std::vector<Argv>{
                                         {"firewall-cmd", "--permanent", "--service=talmora-transfer", "--get-ports"},
                                         {"firewall-cmd", "--permanent", "--new-service=talmora-transfer"},
                                         {"firewall-cmd", "--permanent", "--service=talmora-transfer",
                                          "--set-short=Talmora Transfer"},
                                         {"firewall-cmd", "--permanent", "--service=talmora-transfer",
                                          "--add-port=8080/tcp"},
                                         {"firewall-cmd", "--permanent", "--add-service=talmora-transfer"},
                                         {"firewall-cmd", "--remove-service=talmora-transfer"},
                                         {"firewall-cmd", "--add-port=8080/tcp"},
                                     }));
  EXPECT_TRUE(stubs.callsOf("ufw").empty()) << "firewalld comes first";
}

TEST_F(FirewallTest, FirewalldDropsTheServicesOlderPortsAndKeepsOddWordsOut) {
  stubs.add("pkexec", kPkexecAgrees);
  stubs.add("firewall-cmd",
            "case \"$*\" in\n"
            "  *--get-ports*) printf '8081/tcp 8080/tcp --zone=public 9000-9002/tcp\\n';;\n"
            "esac\n"
            "exit 0");
  ASSERT_TRUE(allow(8080));
  EXPECT_EQ(changes("firewall-cmd"), (std::vector<Argv>{
                                         {"firewall-cmd", "--permanent", "--service=talmora-transfer", "--get-ports"},
                                         {"firewall-cmd", "--permanent", "--service=talmora-transfer",
                                          "--remove-port=8081/tcp"},
                                         {"firewall-cmd", "--remove-port=8081/tcp"},
                                         {"firewall-cmd", "--permanent", "--service=talmora-transfer",
                                          "--remove-port=9000-9002/tcp"},
                                         {"firewall-cmd", "--remove-port=9000-9002/tcp"},
                                         {"firewall-cmd", "--permanent", "--service=talmora-transfer",
                                          "--add-port=8080/tcp"},
                                         {"firewall-cmd", "--permanent", "--add-service=talmora-transfer"},
                                         {"firewall-cmd", "--remove-service=talmora-transfer"},
                                         {"firewall-cmd", "--add-port=8080/tcp"},
                                     }));
}

TEST_F(FirewallTest, UfwLosesTheProgramsOlderRulesHighestFirstThenAllowsThePort) {
  stubs.add("pkexec", kPkexecAgrees);
  stubs.add("firewall-cmd", kFirewalldStopped);
  stubs.add("ufw",
            "[ \"$*\" = 'status numbered' ] || exit 0\n"
            "/bin/cat <<'EOF'\n"
            "Status: active\n"
            "\n"
            "     To                         Action      From\n"
            "     --                         ------      ----\n"
            "[ 1] 22/tcp                     ALLOW IN    Anywhere\n"
            "[ 2] 8081/tcp                   ALLOW IN    Anywhere                   # Talmora Transfer\n"
            "[ 3] 9000/tcp                   ALLOW IN    Anywhere                   # Talmora Transfer backup\n"
            "[ 4] 22/tcp (v6)                ALLOW IN    Anywhere (v6)\n"
            "[10] 8081/tcp (v6)              ALLOW IN    Anywhere (v6)              # Talmora Transfer   \n"
            "EOF");
  ASSERT_TRUE(allow(8090));
  EXPECT_EQ(stubs.callsOf("ufw"), (std::vector<Argv>{
                                      {"ufw", "status", "numbered"},
                                      {"ufw", "--force", "delete", "10"},
                                      {"ufw", "--force", "delete", "2"},
                                      {"ufw", "allow", "8090/tcp", "comment", "Talmora Transfer"},
                                  }));
}

TEST_F(FirewallTest, AnInactiveUfwStillGetsTheRule) {
  stubs.add("pkexec", kPkexecAgrees);
  stubs.add("ufw", "[ \"$*\" = 'status numbered' ] && echo 'Status: inactive'\nexit 0");
  ASSERT_TRUE(allow(8080));
  EXPECT_EQ(stubs.callsOf("ufw"), (std::vector<Argv>{{"ufw", "status", "numbered"},
                                                     {"ufw", "allow", "8080/tcp", "comment", "Talmora Transfer"}}));
}

TEST_F(FirewallTest, EveryFailureIsFwFailed) {
  struct Case {
    const char* name;
    const char* pkexec;  // nullptr: not installed
    const char* firewalld;
    const char* ufw;
    int port;
    bool pkexecRuns;
  } cases[] = {
      {"the prompt declined", kPkexecDeclined, kFirewalldNew, nullptr, 8080, true},
      {"no pkexec", nullptr, kFirewalldNew, nullptr, 8080, false},
      {"neither firewall", kPkexecAgrees, kFirewalldStopped, nullptr, 8080, false},
      {"ufw refuses the rule", kPkexecAgrees, nullptr, "[ \"$1\" = allow ] && exit 1; exit 0", 8080, true},
      {"firewalld cannot make the service", kPkexecAgrees,
       "case \"$*\" in --state) exit 0;; *--get-ports*) exit 101;; *--new-service*) exit 13;; esac", nullptr, 8080,
       true},
      {"port 0", kPkexecAgrees, kFirewalldNew, nullptr, 0, false},
      {"port 65536", kPkexecAgrees, kFirewalldNew, nullptr, 65536, false},
  };
  for (const Case& c : cases) {
    StubPrograms own;  // its own PATH for this case, the fixture's again after it
    if (c.pkexec) own.add("pkexec", c.pkexec);
    if (c.firewalld) own.add("firewall-cmd", c.firewalld);
    if (c.ufw) own.add("ufw", c.ufw);
    Status st = allow(c.port);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().key, "fw_failed") << c.name;
    EXPECT_EQ(own.callsOf("pkexec").size(), c.pkexecRuns ? 1u : 0u) << c.name;
  }
  Status null = NullFirewall().allow(8080);
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().key, "fw_failed");
}

}  // namespace
}  // namespace talmora::platform
