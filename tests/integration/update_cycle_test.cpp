// The self-update on the real program: two test releases trusting a key made
// for this build, nginx as the update server, check, download, install, the
// take-over of the port by the new release, a download resumed after the
// program was killed, and installing from a package file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "harness.h"
#include "test_servers.h"

// Built only with openssl and nginx at hand (the CMake file says so).
#ifdef RELEASE_OLD
namespace talmora::itest {
namespace {

using update::testing::Nginx;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string shOut(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

int64_t sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return cond();
}

// The processes whose executable is exactly `path` (the release this test
// copied into its own sandbox, so nothing else can match).
std::vector<pid_t> processesOf(const std::string& path) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    char buf[4096];
    ssize_t n = ::readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, size_t(n)) == path) out.push_back(pid_t(pid));
  }
  ::closedir(d);
  return out;
}

// Ends, by pid, the release the updated program started on its own.
struct Successor {
  std::string exe;
  ~Successor() {
    for (pid_t pid : processesOf(exe)) ::kill(pid, SIGTERM);
    eventually([&] { return processesOf(exe).empty(); }, 10s);
    for (pid_t pid : processesOf(exe)) ::kill(pid, SIGKILL);
  }
};

struct UpdateCycle : ::testing::Test {
  Sandbox box;
  std::string app = box.root() + "/app/talmora-transfer";
  std::string www = box.root() + "/www";
  std::string version = "99.0";
  std::unique_ptr<Nginx> nginx;

  void SetUp() override {
    ASSERT_TRUE(sh("mkdir -p '" + box.root() + "/app' '" + www + "/update'"));
    ASSERT_TRUE(sh("cp '" RELEASE_OLD "' '" + app + "'"));
    ASSERT_TRUE(sh("cp '" RELEASE_NEW "' '" + www + "/update/Talmora-Transfer'"));
  }

  // The manifest of the new release, signed with the openssl command line
  // over the nine lines of the signed text.
  std::string signedManifest(const std::string& pem = RELEASE_KEY) {
    const std::string exe = www + "/update/Talmora-Transfer";
    const std::string sha = shOut("sha256sum '" + exe + "' | cut -d' ' -f1");
    const std::string size = std::to_string(sizeOf(exe));
    nlohmann::ordered_json m;
    m["product"] = "Talmora Transfer";
    m["version"] = version;
    m["url"] = "Talmora-Transfer";
    m["size"] = sizeOf(exe);
    m["sha256"] = sha;
    m["date"] = "2026-12-19";
    m["notesRu"] = "Проверка\nобновления";
    m["notesEn"] = "Update\ntest";
    writeAll(box.root() + "/signed.txt", "talmora-update-v1\nTalmora Transfer\n" + version +
                                             "\nTalmora-Transfer\n" + size + "\n" + sha +
                                             "\n2026-12-19\nПроверка\nобновления\nUpdate\ntest");
    m["sig"] = shOut("openssl pkeyutl -sign -rawin -inkey '" + pem + "' -in '" + box.root() +
                     "/signed.txt' | base64 -w0");
    return m.dump();
  }

  void serve(const std::string& extra = "") {
    writeAll(www + "/update/talmora-transfer.json", signedManifest());
    nginx = std::make_unique<Nginx>(www, box.root(), extra);
    ASSERT_TRUE(nginx->ok());
  }

  std::unique_ptr<Program> startOld() {
    Program::Options o;
    o.program = app;
    o.args = {"-updateurl", nginx->base() + "/update/talmora-transfer.json"};
    return Program::start(box, o);
  }

  static nlohmann::json state(Client& host) { return host.get("/api/update").json(); }
};

TEST_F(UpdateCycle, CheckDownloadInstallAndTheNewReleaseTakesOverThePort) {
  serve();
  auto p = startOld();
  ASSERT_TRUE(p);
  const int port = p->port();
  Client host(port, Client::Kind::host);

  Reply check = host.post("/api/update/check", "");
  ASSERT_EQ(check.status, 200) << check.body;
  EXPECT_EQ(check.json()["update"]["version"], version);
  EXPECT_EQ(check.json()["update"]["notesEn"], "Update\ntest");
  EXPECT_EQ(check.json()["current"], TALMORA_TEST_VERSION);

  ASSERT_EQ(host.post("/api/update/download", "").status, 200);
  ASSERT_TRUE(eventually([&] { return state(host)["phase"] == "ready"; })) << state(host).dump();

  Successor next{app};
  Reply install = host.post("/api/update/install", "");
  ASSERT_EQ(install.status, 200) << install.body;
  EXPECT_EQ(install.body, "{\"ok\":true,\"version\":\"99.0\"}\n");
  EXPECT_EQ(p->waitExit(20s), 0);
  EXPECT_TRUE(p->waitForLine("exit: updating to 99.0", 1s));

  // The new release answers on the same port, and its clean-up removes the old program.
  Client after(port, Client::Kind::remote);
  ASSERT_TRUE(eventually([&] {
    nlohmann::json hello = after.get("/api/hello").json();
    return hello.is_object() && hello.value("v", "") == version;
  }));
  EXPECT_TRUE(eventually([&] { return sizeOf(app + ".old") < 0; }));
  EXPECT_EQ(readAll(app), readAll(RELEASE_NEW));
  EXPECT_EQ(state(host)["current"], version);
  EXPECT_FALSE(state(host).contains("update"));
  // Started by an update, it opens no browser.
  EXPECT_TRUE(box.browserCalls().empty());
}

TEST_F(UpdateCycle, DownloadKilledAt40PercentResumesFromThePartAfterARestart) {
  // Slow enough that the program can be killed in the middle.
  const int64_t size = sizeOf(www + "/update/Talmora-Transfer");
  serve("limit_rate " + std::to_string(std::max<int64_t>(size / 8, 1)) + ";");
  const std::string part = box.dataDir() + "/update/Talmora-Transfer-99.0.part";
  {
    auto p = startOld();
    ASSERT_TRUE(p);
    Client host(p->port(), Client::Kind::host);
    ASSERT_EQ(host.post("/api/update/check", "").status, 200);
    ASSERT_EQ(host.post("/api/update/download", "").status, 200);
    ASSERT_TRUE(eventually([&] {
      nlohmann::json st = state(host);
      return st.is_object() && st.value("done", int64_t(0)) * 10 >= size * 4;
    }));
    ::kill(p->pid(), SIGKILL);
    p->waitExit(10s);
  }
  const int64_t have = sizeOf(part);
  ASSERT_GT(have, 0);
  ASSERT_LT(have, size);

  auto p = startOld();
  ASSERT_TRUE(p);
  Client host(p->port(), Client::Kind::host);
  // The manifest is remembered; the download goes on from the part.
  EXPECT_EQ(state(host)["update"]["version"], version);
  ASSERT_EQ(host.post("/api/update/download", "").status, 200);
  ASSERT_TRUE(eventually([&] { return state(host)["phase"] == "ready"; })) << state(host).dump();
  std::vector<std::string> log = nginx->accessLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "/update/Talmora-Transfer bytes=" + std::to_string(have) + "- 206");
  EXPECT_EQ(readAll(box.dataDir() + "/update/Talmora-Transfer-99.0"), readAll(RELEASE_NEW));
}

TEST_F(UpdateCycle, PackageFileInstallsAndAForeignOneIsRefused) {
  serve();
  auto p = startOld();
  ASSERT_TRUE(p);
  Client host(p->port(), Client::Kind::host);

  // Signed with a key the program does not trust.
  const std::string otherKey = box.root() + "/other.pem";
  ASSERT_TRUE(sh("openssl genpkey -algorithm ed25519 -out '" + otherKey + "'"));
  writeAll(box.root() + "/foreign.json", signedManifest(otherKey));
  ASSERT_TRUE(sh("'" UPDATE_TOOL "' pack '" + box.root() + "/foreign.json' '" RELEASE_NEW "' '" + box.root() +
                 "/foreign.zip'"));
  Call foreign;
  foreign.method = "POST";
  foreign.path = "/api/update/file";
  foreign.marker = true;
  foreign.body = readAll(box.root() + "/foreign.zip");
  foreign.timeout = 60s;
  Reply refused = host.request(foreign);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "{\"error\":\"upd_sig: signature mismatch\",\"code\":\"upd_sig\"}\n");
  EXPECT_EQ(state(host)["phase"], "idle");

  writeAll(box.root() + "/good.json", signedManifest());
  ASSERT_TRUE(sh("'" UPDATE_TOOL "' pack '" + box.root() + "/good.json' '" RELEASE_NEW "' '" + box.root() +
                 "/good.zip'"));
  Call good = foreign;
  good.body = readAll(box.root() + "/good.zip");
  Reply ok = host.request(good);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["phase"], "ready");
  EXPECT_EQ(ok.json()["update"]["version"], version);
  EXPECT_EQ(readAll(app), readAll(RELEASE_OLD));
}

}  // namespace
}  // namespace talmora::itest
#endif  // RELEASE_OLD
