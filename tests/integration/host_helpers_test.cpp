// The host console's helpers over real HTTP: the info record, opening
// folders, the firewall button and the file-manager entry, each reaching a
// stub program on the PATH that records what it was started with; and a
// start on a computer without any desktop bus.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace talmora::itest {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The file manager is not waited for: its stub's lines come when they come.
std::vector<std::string> waitCalls(const Sandbox& box, size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<std::string> calls = box.browserCalls();
  while (calls.size() < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    calls = box.browserCalls();
  }
  return calls;
}

// A shell script that uses only builtins, so it runs with a PATH that
// holds nothing but the sandbox's stubs.
void writeStub(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

// No session or system bus to be found anywhere.
std::map<std::string, std::string> noBusEnv(const Sandbox& box) {
  return {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + box.root() + "/no-session-bus"},
          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + box.root() + "/no-system-bus"},
          {"XDG_RUNTIME_DIR", box.root()},
          {"DISPLAY", ""}};
}

// A desktop with firewalld running and a pkexec that records its argument
// vector, one argument a line, and answers with the status in pkexec.rc.
class HostHelpers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    box_ = new Sandbox;
    writeStub(box_->binDir() + "/firewall-cmd", "exit 0\n");
    writeStub(box_->binDir() + "/pkexec",
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + pkexecLog() + "'\n"
              "read rc < '" + box_->root() + "/pkexec.rc'\nexit $rc\n");
    setPkexecStatus(0);
    fs::create_directories(dataHome());
    Program::Options o;
    o.env = noBusEnv(*box_);
    o.env["XDG_DATA_HOME"] = dataHome();
    o.env["PATH"] = box_->binDir();  // the stubs and nothing else
    prog_ = Program::start(*box_, o).release();
  }
  static void TearDownTestSuite() {
    delete prog_;
    delete box_;
  }
  static std::string pkexecLog() { return box_->root() + "/pkexec.log"; }
  // A path that needs quoting both in a desktop entry and for the shell.
  static std::string dataHome() { return box_->root() + "/it's 100% data"; }
  static void setPkexecStatus(int rc) { std::ofstream(box_->root() + "/pkexec.rc") << rc << "\n"; }

  Client host() { return Client(prog_->port(), Client::Kind::host); }

  static Sandbox* box_;
  static Program* prog_;
};
Sandbox* HostHelpers::box_ = nullptr;
Program* HostHelpers::prog_ = nullptr;

TEST_F(HostHelpers, InfoTellsTheButtonsTheyCanHelp) {
  ASSERT_NE(prog_, nullptr);
  Reply r = host().get("/api/host/info");
  ASSERT_EQ(r.status, 200) << r.body;
  nlohmann::json j = r.json();
  EXPECT_EQ(j["canFirewall"], true);
  EXPECT_EQ(j["canSendTo"], true);
  EXPECT_EQ(j["sendToName"], "Talmora Transfer to Mac");
  EXPECT_EQ(j["port"], prog_->port());
  EXPECT_EQ(j["dir"], box_->saveDir());
  EXPECT_EQ(j["out"], box_->saveDir() + "/To Mac");
  EXPECT_EQ(j["lang"], "en");
  EXPECT_EQ(j["pin"], prog_->pin());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST_F(HostHelpers, OpenHandsTheFolderToTheFileManager) {
  ASSERT_NE(prog_, nullptr);
  Client c = host();
  size_t before = box_->browserCalls().size();
  ASSERT_EQ(c.post("/api/host/open", "").status, 200);
  // One at a time, so the two lines keep their order.
  ASSERT_EQ(waitCalls(*box_, before + 1).size(), before + 1);
  // The outbox deleted by hand is made again before it is opened.
  fs::remove_all(box_->saveDir() + "/To Mac");
  Reply r = c.post("/api/host/open?what=out", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), nlohmann::json({{"ok", true}}));
  EXPECT_TRUE(fs::is_directory(box_->saveDir() + "/To Mac"));
  std::vector<std::string> calls = waitCalls(*box_, before + 2);
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls[before], box_->saveDir());
  EXPECT_EQ(calls[before + 1], box_->saveDir() + "/To Mac");
}

TEST_F(HostHelpers, FirewallRunsTheHelperThroughPkexec) {
  ASSERT_NE(prog_, nullptr);
  fs::remove(pkexecLog());
  setPkexecStatus(0);
  Reply ok = host().post("/api/host/firewall", "");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json(), nlohmann::json({{"ok", true}}));
  std::vector<std::string> argv = linesOf(pkexecLog());
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(fs::path(argv[0]).filename(), "talmora-transfer-firewall");
  EXPECT_TRUE(fs::path(argv[0]).is_absolute());
  EXPECT_EQ(argv[1], std::to_string(prog_->port()));

  // A dismissed administrator prompt (pkexec's 126) is a failure.
  setPkexecStatus(126);
  Reply declined = host().post("/api/host/firewall", "");
  setPkexecStatus(0);
  EXPECT_EQ(declined.status, 500);
  EXPECT_EQ(declined.json()["code"], "fw_failed");
  EXPECT_EQ(declined.json()["error"], "That didn't work. The administrator prompt may have been declined.");
}

TEST_F(HostHelpers, SendToWritesTheEntriesBelowTheDataHome) {
  ASSERT_NE(prog_, nullptr);
  Reply r = host().post("/api/host/sendto", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), nlohmann::json({{"ok", true}}));
  const std::string entry = slurp(dataHome() + "/applications/talmora-transfer-sendto.desktop");
  EXPECT_NE(entry.find("Name=Talmora Transfer to Mac"), std::string::npos) << entry;
  EXPECT_NE(entry.find("%F"), std::string::npos) << entry;
  EXPECT_TRUE(fs::exists(dataHome() + "/nautilus/scripts/Talmora Transfer to Mac"));
  EXPECT_TRUE(fs::exists(dataHome() + "/kio/servicemenus/talmora-transfer-sendto.desktop"));
  EXPECT_TRUE(fs::exists(dataHome() + "/nemo/actions/talmora-transfer-sendto.nemo_action"));
}

TEST_F(HostHelpers, HelpersAreForTheHostConsoleOnly) {
  ASSERT_NE(prog_, nullptr);
  struct Case {
    const char* path;
    bool post;
  } cases[] = {{"/api/host/info", false}, {"/api/host/open", true}, {"/api/host/firewall", true}, {"/api/host/sendto", true}};
  Client remote(prog_->port());
  for (const Case& c : cases) {
    Reply r = c.post ? remote.post(c.path, "") : remote.get(c.path);
    EXPECT_EQ(r.status, 403) << c.path;
    EXPECT_EQ(r.json()["code"], "host_only") << c.path;
    if (c.post) {
      // Without the request marker (a form another site could send).
      Reply bare = host().request(Call{"POST", c.path});
      EXPECT_EQ(bare.status, 403) << c.path;
      EXPECT_EQ(bare.json()["code"], "bad_request") << c.path;
    }
  }
}

// Nothing to call: no firewall, no pkexec, no file manager, a data home
// that cannot be made, and no desktop bus. Every button answers its
// failure and the program serves on.
TEST(HostHelpersBare, EveryHelperAnswersItsFailure) {
  Sandbox box;
  fs::permissions(box.binDir() + "/xdg-open", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(box.root() + "/a-file") << "x";
  Program::Options o;
  o.env = noBusEnv(box);
  o.env["XDG_DATA_HOME"] = box.root() + "/a-file/data";
  o.env["PATH"] = box.binDir();
  auto prog = Program::start(box, o);
  ASSERT_NE(prog, nullptr);
  Client c(prog->port(), Client::Kind::host);

  Reply info = c.get("/api/host/info");
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(info.json()["canFirewall"], false);

  struct Case {
    const char* path;
    const char* code;
  } cases[] = {{"/api/host/open", "open_failed"}, {"/api/host/firewall", "fw_failed"}, {"/api/host/sendto", "sendto_failed"}};
  for (const Case& k : cases) {
    Reply r = c.post(k.path, "");
    EXPECT_EQ(r.status, 500) << k.path;
    EXPECT_EQ(r.json()["code"], k.code) << k.path << " " << r.body;
  }
  EXPECT_TRUE(box.browserCalls().empty());

  // Without a bus nothing is printed about the icon or the keep-awake hold.
  EXPECT_TRUE(prog->stderrLines().empty()) << prog->stderrLines().front();
  for (const std::string& line : prog->lines()) {
    EXPECT_EQ(line.find("bus"), std::string::npos) << line;
    EXPECT_EQ(line.find("tray"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace talmora::itest
