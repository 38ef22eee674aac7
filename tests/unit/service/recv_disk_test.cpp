// What the disk takes and what it must never be made to do: names and paths
// within Linux's limits, no link followed in the temporary folder, and
// names shown on the console without reordering it. Over the real routes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "service_fixture.h"
#include "talmora/app/console.h"
#include "talmora/service/recv/dest.h"
#include "talmora/testing/fault_env.h"
#include "talmora/util/json.h"

namespace talmora {
namespace {

namespace fs = std::filesystem;
using testing::RawReply;
using testing::ServiceFixture;

constexpr int64_t kTime = 1'700'000'000'000;

std::string enc(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '.' || c == '_' || c == '-') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A logged-in device of the fixture's service.
struct Device {
  ServiceFixture f;
  std::string cookie;
  Device() { logIn(); }
  explicit Device(FaultEnv& env) : f(testing::testConfig(), env) { logIn(); }
  void logIn() {
    std::string sc = f.login("123456").header("Set-Cookie");
    cookie = "Cookie: " + sc.substr(0, sc.find(';'));
  }
  std::string save() const { return f.server->dir(); }
  std::string temp() const { return f.server->tmp(); }
  RawReply up(const std::string& p, int64_t s, int64_t o, const std::string& bytes, int64_t m = kTime) {
    return f.remote("POST",
                    "/api/up?p=" + enc(p) + "&s=" + std::to_string(s) + "&o=" + std::to_string(o) +
                        "&m=" + std::to_string(m),
                    {"X-Requested-With: xtransfer", "X-Lang: en", cookie}, bytes);
  }
  json plan(const std::string& p, int64_t s) {
    json body = json::array({{{"p", p}, {"s", s}, {"m", kTime}}});
    return json::parse(f.remote("POST", "/api/plan", {"X-Requested-With: xtransfer", "X-Lang: en", cookie}, body.dump()).body,
                       nullptr, false)["items"][0];
  }
};

json bodyOf(const RawReply& r) { return json::parse(r.body, nullptr, false); }

// The last chunk's completion failing at one of its steps: the upload is
// not reported done, nothing appears in the save folder, and every byte that
// arrived stays in the partial file, so the next try of the last chunk (an
// empty one) completes it.
TEST(RecvDurability, AFailingStepAtCompletionAnswersAnErrorAndLosesNothing) {
  struct Case {
    const char* step;
    FaultEnv::Op op;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"the sync that makes it durable", FaultEnv::Op::sync, 507, "write_failed"},
      {"the rename that gives it its name", FaultEnv::Op::rename, 422, "save_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    testing::ConfigSandbox cfg;
    FaultEnv env;
    Device d(env);
    ASSERT_TRUE(d.f.server);
    ASSERT_EQ(d.up("a.bin", 10, 0, "hello").status, 200);
    env.add({c.op, EIO, 1, 1, ".part"});
    RawReply r = d.up("a.bin", 10, 5, "world");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(bodyOf(r)["code"], c.code);
    EXPECT_FALSE(fs::exists(d.save() + "/a.bin"));
    EXPECT_EQ(d.plan("a.bin", 10), json({{"o", 10}}));

    // Once the disk takes it again, the empty last chunk completes the file.
    r = d.up("a.bin", 10, 10, "");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(bodyOf(r), json({{"done", true}, {"name", "a.bin"}}));
    EXPECT_EQ(slurp(d.save() + "/a.bin"), "helloworld");
  }
}

// A received file that cannot be opened again is answered as not found,
// and is served once it can be.
TEST(RecvDurability, AFailingOpenOfAReceivedFileAnswers404) {
  testing::ConfigSandbox cfg;
  FaultEnv env;
  Device d(env);
  ASSERT_TRUE(d.f.server);
  ASSERT_EQ(d.up("a.bin", 5, 0, "hello").status, 200);
  env.add({FaultEnv::Op::open, EACCES, 1, 1, "/a.bin"});
  EXPECT_EQ(d.f.remote("GET", "/dl/a.bin", {d.cookie}).status, 404);
  RawReply ok = d.f.remote("GET", "/dl/a.bin", {d.cookie});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello");
}

TEST(RecvNames, NamesTooLongForLinuxAreCutAndSavedAtTheFirstTry) {
  testing::ConfigSandbox env;
  Device d;
  ASSERT_TRUE(d.f.server);
  // 264 bytes in 134 characters: within the character limit, over the bytes.
  const std::string name = times(130, "Я") + ".txt", stored = times(125, "Я") + ".txt";
  json planned = d.plan("long/" + name, 5);
  EXPECT_EQ(planned, json({{"o", 0}}));
  RawReply r = d.up("long/" + name, 5, 0, "hello");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(bodyOf(r), json({{"done", true}, {"name", "long/" + stored}}));
  EXPECT_EQ(slurp(d.save() + "/long/" + stored), "hello");

  // A different file under that name: the numbered name gives up the end of
  // its stem so that it still fits.
  r = d.up("long/" + name, 6, 0, "hello!");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string numbered = times(123, "Я") + " (1).txt";  // 254 bytes
  EXPECT_EQ(bodyOf(r), json({{"done", true}, {"name", "long/" + numbered}}));
  EXPECT_EQ(slurp(d.save() + "/long/" + numbered), "hello!");
}

// A path of 4096 bytes or more cannot be created: refused when planned, and
// a chunk for it is refused before its body is read.
TEST(RecvPaths, PathsLongerThanLinuxTakesAreRefusedBeforeAnyByteArrives) {
  testing::ConfigSandbox env;
  Device d;
  ASSERT_TRUE(d.f.server);
  // Folders of 100 bytes, then a name (of 50 to 150 bytes) that brings the
  // whole path to `total`.
  auto relOfLength = [&](size_t total) {
    std::string rel;
    while (total - d.save().size() - 1 - rel.size() > 150) rel += std::string(100, 'd') + "/";
    rel += std::string(total - d.save().size() - 1 - rel.size() - 4, 'n') + ".bin";
    return rel;
  };
  const std::string fits = relOfLength(4095), tooLong = relOfLength(4096);
  ASSERT_EQ(d.save().size() + 1 + fits.size(), 4095u);

  EXPECT_EQ(d.plan(fits, 3), json({{"o", 0}}));
  RawReply r = d.up(fits, 3, 0, "abc");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(bodyOf(r)["name"], fits);
  EXPECT_EQ(slurp(d.save() + "/" + fits), "abc");

  json refused = d.plan(tooLong, 3);
  EXPECT_EQ(refused["code"], "path_too_long");
  EXPECT_EQ(refused["err"], "The path is too long for the folder on this computer");
  r = d.up(tooLong, 3, 0, "abc");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(bodyOf(r)["code"], "path_too_long");
  EXPECT_TRUE(fs::is_empty(d.temp()));
}

// The partial file's name is predictable; a link planted there must not
// carry the client's bytes anywhere, existing target or not.
TEST(RecvLinks, ALinkAtThePartialFilesNameIsNeverFollowed) {
  testing::ConfigSandbox env;
  Device d;
  ASSERT_TRUE(d.f.server);
  testing::TempFolder outside;
  const std::string victim = outside.path + "/victim.txt", created = outside.path + "/created.txt";
  std::ofstream(victim) << "precious";

  // A link in place of a partial file that is under way ...
  ASSERT_EQ(d.up("a.bin", 10, 0, "0123").status, 200);
  const std::string partA = d.temp() + "/" + fileKey("a.bin", 10, kTime) + ".part";
  ASSERT_TRUE(fs::is_regular_file(partA));
  fs::remove(partA);
  fs::create_symlink(victim, partA);
  RawReply r = d.up("a.bin", 10, 4, "456789");
  EXPECT_EQ(r.status, 507);
  EXPECT_EQ(bodyOf(r)["code"], "create_failed");
  EXPECT_EQ(slurp(victim), "precious");

  // ... and links at the names of files not yet begun, dangling or not.
  for (const std::string& target : {victim, created}) {
    const std::string p = "new-" + fs::path(target).filename().string();
    fs::create_symlink(target, d.temp() + "/" + fileKey(p, 5, kTime) + ".part");
    r = d.up(p, 5, 0, "bytes");
    EXPECT_EQ(r.status, 507) << target;
    EXPECT_EQ(bodyOf(r)["code"], "create_failed") << target;
  }
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_FALSE(fs::exists(created));
  EXPECT_FALSE(fs::exists(d.save() + "/a.bin"));
}

TEST(RecvConsole, ControlsInNamesAreEscapedOnTheConsoleAndKeptOnDisk) {
  testing::ConfigSandbox env;
  Device d;
  ASSERT_TRUE(d.f.server);
  const struct {
    std::string name, shown;
  } cases[] = {
      // U+202E and U+202D: shown as written, the name reads "exe.txt" backwards.
      {"\u202Eevil\u202Dtxt.exe", "\\u202Eevil\\u202Dtxt.exe"},
      // C1 controls: U+009B opens a terminal sequence, U+0085 breaks the line.
      {"a\u009B" "2Jb\u0085c.txt", "a\\u009B2Jb\\u0085c.txt"},
      {"\u200Fmark\u061C.txt", "\\u200Fmark\\u061C.txt"},
  };
  for (const auto& c : cases) {
    while (consoleLines.tryPop()) {
    }
    RawReply r = d.up(c.name, 3, 0, "MZ!");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(bodyOf(r)["name"], c.name);
    EXPECT_EQ(slurp(d.save() + "/" + c.name), "MZ!");
    std::optional<std::string> line;
    while (auto l = consoleLines.tryPop()) line = l;
    ASSERT_TRUE(line) << c.shown;
    EXPECT_EQ(*line, "  Received: " + c.shown + "  (3 B)");
  }
}

}  // namespace
}  // namespace talmora
