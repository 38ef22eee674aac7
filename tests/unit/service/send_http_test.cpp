// The sending routes over the real HTTP layer with a clock the tests move:
// listing states, progress rules, 404s, sharing and removal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "service_fixture.h"
#include "talmora/app/console.h"
#include "talmora/http/serve_content.h"
#include "talmora/service/recv/receiving.h"
#include "talmora/service/send/send_service.h"
#include "talmora/testing/fault_env.h"
#include "talmora/util/json.h"

namespace talmora::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct Send : ::testing::Test {
  ConfigSandbox sandbox;
  ServiceFixture fx;
  std::string save = fx.folder.path + "/save";
  std::string out = save + "/To Mac";
  std::string cookie = "Cookie: gladorvik=" + sessionToken(testConfig());

  Send() {
    while (consoleLines.tryPop()) {
    }
  }
  std::string put(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  RawReply mac(const std::string& method, const std::string& target, std::vector<std::string> headers = {}) {
    headers.push_back(cookie);
    return fx.remote(method, target, headers);
  }
  json hostListing() { return json::parse(fx.host("GET", "/api/outbox").body); }
  json row(const std::string& id) {
    json all = hostListing();
    for (const auto& r : all["items"])
      if (r["id"] == id) return r;
    return nullptr;
  }
  RawReply hostPost(const std::string& path, const std::string& body) {
    return fx.host("POST", path, {"X-Requested-With: xtransfer", "Content-Type: application/json"}, body);
  }
};

TEST_F(Send, EmptyOutboxListing) {
  EXPECT_EQ(mac("GET", "/api/outbox").body, "{\"items\":[],\"total\":0,\"zipFrom\":16}\n");
  EXPECT_EQ(fx.remote("GET", "/api/outbox").status, 401);
}

TEST_F(Send, HostSeesPathsAndMissingReferencesTheMacDoesNot) {
  put(out + "/docs/a b.txt", "abc");
  std::string ref = put(fx.folder.path + "/elsewhere/r.txt", "12345");
  auto shared = hostPost("/api/host/share", "{\"paths\":[\"" + ref + "\"]}");
  ASSERT_EQ(shared.status, 200);
  EXPECT_EQ(json::parse(shared.body), json::parse("{\"added\":1,\"errors\":null}"));

  json macView = json::parse(mac("GET", "/api/outbox").body);
  ASSERT_EQ(macView["items"].size(), 2u);
  EXPECT_EQ(macView["total"], 8);
  for (const auto& r : macView["items"]) EXPECT_FALSE(r.contains("path"));

  fs::remove(ref);
  fx.clock.advance(milliseconds(kRefRecheckMs + 1));
  macView = json::parse(mac("GET", "/api/outbox").body);
  ASSERT_EQ(macView["items"].size(), 1u);
  EXPECT_EQ(macView["items"][0]["id"], "f:docs/a b.txt");
  EXPECT_EQ(macView["items"][0]["url"], "/out/f/docs/a%20b.txt");
  EXPECT_EQ(macView["total"], 3);

  json host = hostListing();
  ASSERT_EQ(host["items"].size(), 2u);
  EXPECT_EQ(host["total"], 8);
  for (const auto& r : host["items"]) {
    EXPECT_TRUE(r.contains("path"));
    if (r.value("ref", false)) {
      EXPECT_TRUE(r.value("missing", false));
    }
  }
}

TEST_F(Send, AHostUploadIntoTheOutboxCountsAsAddedWhenItArrived) {
  std::string p = put(out + "/late.txt", "x");
  fx.clock.advance(milliseconds(20LL * 365 * 24 * 3600 * 1000));  // later than any file time on disk
  fx.server->recv().markAdded("late.txt");
  EXPECT_EQ(row("f:late.txt")["added"], fx.clock.nowMs());
}

TEST_F(Send, ProgressStatesFollowTheSixSecondRule) {
  put(out + "/f.bin", std::string(5000, 'a'));
  auto part = mac("GET", "/out/f/f.bin", {"Range: bytes=0-99"});
  ASSERT_EQ(part.status, 206);
  EXPECT_EQ(part.body.size(), 100u);
  json r = row("f:f.bin");
  EXPECT_EQ(r["st"], "dl");
  EXPECT_EQ(r["got"], 100);
  fx.clock.advance(milliseconds(5900));
  EXPECT_EQ(row("f:f.bin")["st"], "dl");
  fx.clock.advance(milliseconds(100));
  r = row("f:f.bin");
  // Never delivered completely, and no longer running: stopped, with how far it got.
  EXPECT_EQ(r["st"], "cut");
  EXPECT_EQ(r["got"], 100);

  // A range that runs to the end marks it delivered.
  auto tail = mac("GET", "/out/f/f.bin", {"Range: bytes=1000-"});
  ASSERT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body.size(), 4000u);
  EXPECT_EQ(row("f:f.bin")["st"], "done");
  fx.clock.advance(milliseconds(60000));
  EXPECT_EQ(row("f:f.bin")["st"], "done");
  // The Mac never sees states.
  EXPECT_FALSE(json::parse(mac("GET", "/api/outbox").body)["items"][0].contains("st"));
}

TEST_F(Send, ASuffixRangeCountsFromTheStart) {
  put(out + "/f.bin", std::string(5000, 'a'));
  auto r = mac("GET", "/out/f/f.bin", {"Range: bytes=-500"});
  ASSERT_EQ(r.status, 206);
  EXPECT_EQ(r.body.size(), 500u);
  json s = row("f:f.bin");
  EXPECT_EQ(s["st"], "dl");
  EXPECT_EQ(s["got"], 500);
}

TEST_F(Send, AnEmptyFileIsDoneWithItsHeaderButHeadAndNotModifiedRecordNothing) {
  put(out + "/empty.txt", "");
  put(out + "/full.txt", "12345");
  ASSERT_EQ(mac("HEAD", "/out/f/empty.txt").status, 200);
  ASSERT_EQ(mac("HEAD", "/out/f/full.txt").status, 200);
  auto lm = mac("GET", "/out/f/full.txt", {"If-Modified-Since: " + http::httpDate(4102444800)});
  EXPECT_EQ(lm.status, 304);
  EXPECT_FALSE(row("f:empty.txt").contains("st"));
  EXPECT_FALSE(row("f:full.txt").contains("st"));
  auto e = mac("GET", "/out/f/empty.txt");
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.body, "");
  EXPECT_EQ(row("f:empty.txt")["st"], "done");
}

TEST_F(Send, DownloadHeadersAndEveryRefusalIsAPlain404) {
  put(out + "/sub/Отчёт 1.txt", "hello");
  auto ok = mac("GET", "/out/f/sub/%D0%9E%D1%82%D1%87%D1%91%D1%82%201.txt");
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello");
  EXPECT_EQ(ok.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(ok.header("Content-Disposition"),
            "attachment; filename*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82%201.txt");
  EXPECT_EQ(ok.header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(ok.header("Last-Modified").empty());
  EXPECT_EQ(ok.header("Cache-Control"), "no-store");

  put(save + "/secret.txt", "s");
  put(fx.folder.path + "/ref/own name.txt", "ref");
  ASSERT_EQ(hostPost("/api/host/share", "{\"paths\":[\"" + fx.folder.path + "/ref/own name.txt\"]}").status, 200);
  std::string refID;
  json listed = hostListing();
  for (const auto& r : listed["items"])
    if (r.value("ref", false)) refID = r["id"].get<std::string>().substr(2);
  ASSERT_EQ(refID.size(), 24u);
  auto byRef = mac("GET", "/out/r/" + refID + "/anything-else.txt");
  EXPECT_EQ(byRef.status, 200);
  EXPECT_EQ(byRef.body, "ref");
  EXPECT_EQ(byRef.header("Content-Disposition"), "attachment; filename*=UTF-8''own%20name.txt");
  EXPECT_EQ(mac("GET", "/out/r/" + refID).status, 200);

  fs::remove(fx.folder.path + "/ref/own name.txt");
  fs::create_directory(fx.folder.path + "/ref/own name.txt");
  for (const char* bad : {"/out/f/../secret.txt", "/out/f/sub", "/out/f/", "/out/f/nope.txt", "/out/r/",
                          "/out/r/000000000000000000000000/x", "/dl/../x", "/dl/", "/dl/To%20Mac"}) {
    auto r = mac("GET", bad);
    EXPECT_EQ(r.status, 404) << bad;
    EXPECT_EQ(r.body, "404 page not found\n") << bad;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << bad;
  }
  EXPECT_EQ(mac("GET", "/out/r/" + refID + "/x").status, 404);  // now a folder
  EXPECT_EQ(fx.remote("GET", "/out/f/sub/x").status, 401);
}

TEST_F(Send, NamesThatOnlyThisFileSystemAllowsDownloadAndRemove) {
  for (const char* name : {"what?.txt", "a\\b.txt", "CON", "dots...", "x:y*z|.txt"}) {
    put(out + "/" + name, name);
    json r = row(std::string("f:") + name);
    ASSERT_TRUE(r.is_object()) << name;
    auto got = mac("GET", r["url"]);
    EXPECT_EQ(got.status, 200) << name;
    EXPECT_EQ(got.body, name);
    put(save + "/recv/" + name, name);
    EXPECT_EQ(mac("GET", "/dl/recv/" + std::string(r["url"]).substr(7)).body, name);
    auto removed = hostPost("/api/host/remove", json{{"ids", {std::string("f:") + name}}}.dump());
    EXPECT_EQ(removed.status, 200) << name;
    EXPECT_FALSE(fs::exists(out + "/" + name)) << name;
  }
}

TEST_F(Send, ReceivedFilesListAndDownload) {
  for (int i = 0; i < 1200; ++i) put(save + "/many/f" + std::to_string(i), "");
  put(save + "/sub/photo.jpg", "jpeg");
  put(save + "/sub/Thumbs.db", "");
  put(save + "/.DS_Store", "");
  put(out + "/offered.txt", "");
  put(save + "/.talmora-transfer-temp/part", "");
  json l = json::parse(mac("GET", "/api/files").body);
  EXPECT_EQ(l["count"], 1201);
  EXPECT_EQ(l["files"].size(), 1000u);
  EXPECT_EQ(l["truncated"], true);
  EXPECT_EQ(l["dir"], save);
  for (const auto& f : l["files"]) {
    std::string p = f["p"];
    EXPECT_TRUE(p.rfind("many/", 0) == 0 || p == "sub/photo.jpg") << p;
  }
  auto dl = mac("GET", "/dl/sub/photo.jpg");
  EXPECT_EQ(dl.status, 200);
  EXPECT_EQ(dl.body, "jpeg");
  EXPECT_EQ(dl.header("Content-Disposition"), "attachment; filename*=UTF-8''photo.jpg");
  EXPECT_EQ(mac("GET", "/dl/sub").status, 404);
  EXPECT_EQ(mac("GET", "/dl/.talmora-transfer-temp/part").status, 404);
  EXPECT_EQ(mac("GET", "/dl/.//.talmora-transfer-temp/part").status, 404);
  EXPECT_EQ(fx.server->lastActivity().load(), fx.clock.nowMs());
}

TEST_F(Send, ZipNeedsAFileAndHeadGivesTheFullLength) {
  std::string gone = put(fx.folder.path + "/gone.txt", "x");
  ASSERT_EQ(hostPost("/api/host/share", "{\"paths\":[\"" + gone + "\"]}").status, 200);
  fs::remove(gone);
  fx.clock.advance(milliseconds(kRefRecheckMs + 1));
  auto none = mac("GET", "/out/zip?lang=ru");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "Нет файлов\n");
  EXPECT_EQ(mac("GET", "/out/zip", {"X-Lang: en"}).body, "No files\n");

  put(out + "/a.txt", "");
  auto head = mac("HEAD", "/out/zip");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "147");
  EXPECT_EQ(head.body, "");
  EXPECT_FALSE(row("f:a.txt").contains("st"));
  auto zip = mac("GET", "/out/zip", {"Range: bytes=10-"});
  EXPECT_EQ(zip.status, 200);
  EXPECT_EQ(zip.header("Content-Type"), "application/zip");
  EXPECT_EQ(zip.header("Content-Disposition"), "attachment; filename*=UTF-8''Talmora%20Transfer.zip");
  EXPECT_EQ(zip.body.size(), 147u);
  EXPECT_EQ(zip.body.substr(44, 5), std::string("\x01\x00\x00\xFF\xFF", 5));
  EXPECT_EQ(row("f:a.txt")["st"], "done");
}

TEST_F(Send, ShareAnswersAndItsConsoleLine) {
  std::string f = put(fx.folder.path + "/one.txt", "1");
  auto r = hostPost("/api/host/share", "{\"paths\":[\"" + f + "\", \"  \", \"" + fx.folder.path + "/nope\"]}");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), json::parse("{\"added\":1,\"errors\":[\"" + fx.folder.path + "/nope\"]}"));
  EXPECT_EQ(consoleLines.tryPop().value_or(""), "  Added for the Mac without copying: 1 file");
  r = hostPost("/api/host/share", "{\"paths\":[\"" + f + "\"]}");
  EXPECT_EQ(json::parse(r.body), json::parse("{\"added\":0,\"errors\":null}"));
  EXPECT_FALSE(consoleLines.tryPop());

  std::string many = "{\"paths\":[";
  for (int i = 0; i <= 100000; ++i) many += i ? ",\"\"" : "\"\"";
  many += "]}";
  for (const std::string& bad : {std::string("{\"paths\":\"x\"}"), std::string("[]"), std::string("{\"paths\":[1]}"),
                                 std::string("nope"), many}) {
    auto b = hostPost("/api/host/share", bad);
    EXPECT_EQ(b.status, 400) << bad.substr(0, 20);
    EXPECT_EQ(json::parse(b.body)["code"], "bad_request");
  }
  EXPECT_EQ(fx.remote("POST", "/api/host/share", {"X-Requested-With: xtransfer", cookie}, "{}").status, 403);
  EXPECT_EQ(fx.host("GET", "/api/host/share").status, 403);
}

TEST_F(Send, RemovalOfFolderItemsAndReferences) {
  put(out + "/sub/deep/x.txt", "x");
  put(out + "/keep/y.txt", "y");
  put(out + "/keep/z.txt", "z");
  std::string ref = put(fx.folder.path + "/r.txt", "r");
  ASSERT_EQ(hostPost("/api/host/share", "{\"paths\":[\"" + ref + "\"]}").status, 200);
  std::string refID;
  json listed = hostListing();
  for (const auto& r : listed["items"])
    if (r.value("ref", false)) refID = r["id"];
  ASSERT_EQ(mac("GET", "/out/f/keep/y.txt").status, 200);
  ASSERT_EQ(row("f:keep/y.txt")["st"], "done");

  auto r = hostPost("/api/host/remove", "{\"ids\":[\"f:sub/deep/x.txt\",\"f:keep/y.txt\",\"" + refID +
                                            "\",\"r:unknown\",\"other\"]}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_FALSE(fs::exists(out + "/sub"));
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::exists(out + "/keep/z.txt"));
  EXPECT_TRUE(fs::exists(ref));  // a reference's file is never touched
  json items = hostListing()["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], "f:keep/z.txt");
  // The folder item's download state went with it.
  put(out + "/keep/y.txt", "y");
  EXPECT_FALSE(row("f:keep/y.txt").contains("st"));

  // The last file of the outbox leaves the outbox folder in place.
  EXPECT_EQ(hostPost("/api/host/remove", "{\"ids\":[\"f:keep/z.txt\",\"f:keep/y.txt\"]}").status, 200);
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_FALSE(fs::exists(out + "/keep"));

  // A folder item that is not there removed nothing, and says so.
  put(out + "/kept/a.txt", "a");
  auto gone = hostPost("/api/host/remove", "{\"ids\":[\"f:gone.txt\",\"f:kept\"]}");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(json::parse(gone.body)["code"], "remove_gone");
  EXPECT_EQ(json::parse(gone.body)["args"], json::parse("[\"gone.txt, kept\"]"));
  EXPECT_TRUE(fs::exists(out + "/kept/a.txt"));

  auto bad = hostPost("/api/host/remove", "{\"ids\":[\"f:../x\"]}");
  EXPECT_EQ(bad.status, 409);
  json e = json::parse(bad.body);
  EXPECT_EQ(e["code"], "remove_failed");
  EXPECT_EQ(e["args"], json::parse("[\"../x\"]"));
  EXPECT_EQ(hostPost("/api/host/remove", "{\"ids\":5}").status, 400);
}

// The three links of the review: to a file outside, to a folder outside, and
// one in the save folder to the settings. No listing shows them, so no route
// serves them; what the host shared by a path through a link stays served.
TEST_F(Send, LinksNoListingShowsAreNeverServed) {
  const std::string outside = put(fx.folder.path + "/outside/passwd", "SECRET-FILE");
  put(fx.folder.path + "/outside/shadow", "SECRET-SHADOW");
  const std::string settings = sandbox.dir.path + "/config";
  put(settings + "/Talmora Transfer/config.json", "SECRET-PIN");
  put(out + "/sub/ok.txt", "ok");
  put(save + "/recv/ok.txt", "ok");
  fs::create_symlink(outside, out + "/passwd-link");
  fs::create_symlink(fx.folder.path + "/outside", out + "/etc-link");
  fs::create_symlink("sub/ok.txt", out + "/near-link");  // even one that stays inside
  fs::create_symlink(out + "/sub", out + "/sub-link");
  fs::create_symlink(settings, save + "/cfglink");
  fs::create_symlink(outside, save + "/recv/passwd-link");

  for (const char* path : {"/out/f/passwd-link", "/out/f/etc-link/shadow", "/out/f/near-link", "/out/f/sub-link/ok.txt",
                           "/dl/cfglink/Talmora%20Transfer/config.json", "/dl/recv/passwd-link",
                           "/dl/To%20Mac/passwd-link", "/dl/To%20Mac/etc-link/shadow"}) {
    auto r = mac("GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
  }
  EXPECT_EQ(mac("GET", "/out/f/sub/ok.txt").body, "ok");
  EXPECT_EQ(mac("GET", "/dl/recv/ok.txt").body, "ok");
  EXPECT_EQ(mac("GET", "/dl/To%20Mac/sub/ok.txt").body, "ok");

  // What the listings show is what was served.
  json items = json::parse(mac("GET", "/api/outbox").body)["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], "f:sub/ok.txt");
  std::vector<std::string> files;
  const json received = json::parse(mac("GET", "/api/files").body);
  for (const auto& f : received["files"]) files.push_back(f["p"]);
  EXPECT_EQ(files, std::vector<std::string>{"recv/ok.txt"});

  // A file the host shared through a link of its choosing.
  fs::create_symlink(fx.folder.path + "/outside", fx.folder.path + "/chosen-link");
  ASSERT_EQ(hostPost("/api/host/share", "{\"paths\":[\"" + fx.folder.path + "/chosen-link/shadow\"]}").status, 200);
  std::string refURL;
  items = json::parse(mac("GET", "/api/outbox").body)["items"];
  for (const auto& r : items)
    if (r.value("ref", false)) refURL = r["url"];
  EXPECT_EQ(mac("GET", refURL).body, "SECRET-SHADOW");

  auto zip = mac("GET", "/out/zip");
  ASSERT_EQ(zip.status, 200);
  EXPECT_NE(zip.body.find("sub/ok.txt"), std::string::npos);
  EXPECT_NE(zip.body.find("SECRET-SHADOW"), std::string::npos);
  EXPECT_EQ(zip.body.find("SECRET-FILE"), std::string::npos);
  EXPECT_EQ(zip.body.find("passwd-link"), std::string::npos);
}

// A folder on the way swapped for a link between the listing and the open
// (here: the moment the open reaches the disk) is not followed either.
TEST(SendSwap, ALinkSwappedInDuringTheRequestCannotEscape) {
  ConfigSandbox sandbox;
  FaultEnv env;
  ServiceFixture fx(testConfig(), env);
  const std::string save = fx.folder.path + "/save", out = save + "/To Mac";
  const std::string cookie = "Cookie: gladorvik=" + sessionToken(testConfig());
  fs::create_directories(fx.folder.path + "/outside/sub");
  std::ofstream(fx.folder.path + "/outside/sub/ok.txt") << "SECRET";
  for (const std::string& dir : {out + "/sub", save + "/recv/sub"}) {
    fs::create_directories(dir);
    std::ofstream(dir + "/ok.txt") << "ok";
  }
  ASSERT_EQ(fx.remote("GET", "/out/f/sub/ok.txt", {cookie}).body, "ok");

  // Each open of a listed file first moves its folder aside and leaves a link
  // to the outside in its place.
  env.beforeOpen([&](const std::string& path) {
    const std::string folder = fs::path(path).parent_path().string();
    if (fs::path(path).filename() != "ok.txt" || fs::is_symlink(folder)) return;
    fs::rename(folder, folder + "-moved");
    fs::create_symlink(fx.folder.path + "/outside/sub", folder);
  });
  for (const char* path : {"/out/f/sub/ok.txt", "/dl/recv/sub/ok.txt"}) {
    auto r = fx.remote("GET", path, {cookie});
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << path;
  }
  fs::remove(out + "/sub");
  fs::rename(out + "/sub-moved", out + "/sub");
  auto zip = fx.remote("GET", "/out/zip", {cookie});
  EXPECT_EQ(zip.body.find("SECRET"), std::string::npos);
  EXPECT_EQ(zip.status, 404);  // the only file is behind a link by the time it is opened
}

// A host file whose name is not UTF-8: shown with U+FFFD, and its ID and URL
// lead back to the real bytes for the download, the ZIP and the removal.
TEST_F(Send, ANameThatIsNotUTF8IsListedServedZippedAndRemoved) {
  const std::string raw = "bad\xC0\xAFout.txt", shown = "bad\xEF\xBF\xBD\xEF\xBF\xBDout.txt";
  put(out + "/" + raw, "raw bytes");
  put(out + "/" + shown, "really named so");  // the shown name itself, valid UTF-8
  put(out + "/50%\xFF/x.txt", "percent");

  json items = hostListing()["items"];
  std::map<std::string, json> byID;
  for (const auto& r : items) byID[r["id"]] = r;
  ASSERT_EQ(byID.size(), 3u) << items.dump();
  const json& bad = byID["f:/bad%C0%AFout.txt"];
  ASSERT_TRUE(bad.is_object()) << items.dump();
  EXPECT_EQ(bad["name"], shown);
  EXPECT_EQ(bad["url"], "/out/f/bad%C0%AFout.txt");
  EXPECT_EQ(byID["f:" + shown]["url"], "/out/f/bad%EF%BF%BD%EF%BF%BDout.txt");
  EXPECT_EQ(byID["f:/50%25%FF/x.txt"]["name"], "50%\xEF\xBF\xBD/x.txt");

  auto got = mac("GET", bad["url"]);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "raw bytes");
  EXPECT_EQ(got.header("Content-Disposition"), "attachment; filename*=UTF-8''bad%EF%BF%BD%EF%BF%BDout.txt");
  EXPECT_EQ(row("f:/bad%C0%AFout.txt")["st"], "done");  // the progress is the listed row's
  EXPECT_EQ(mac("GET", byID["f:" + shown]["url"]).body, "really named so");
  EXPECT_EQ(mac("GET", byID["f:/50%25%FF/x.txt"]["url"]).body, "percent");

  // Every entry name is valid UTF-8; the two that show alike are told apart.
  auto zip = mac("GET", "/out/zip");
  ASSERT_EQ(zip.status, 200);
  EXPECT_EQ(zip.body.find("\xC0\xAF"), std::string::npos);
  EXPECT_EQ(zip.body.find("50%\xFF"), std::string::npos);
  EXPECT_NE(zip.body.find("bad\xEF\xBF\xBD\xEF\xBF\xBDout (1).txt"), std::string::npos);
  EXPECT_NE(zip.body.find("50%\xEF\xBF\xBD/x.txt"), std::string::npos);

  auto removed = hostPost("/api/host/remove", json{{"ids", {"f:/bad%C0%AFout.txt", "f:/50%25%FF/x.txt"}}}.dump());
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_FALSE(fs::exists(out + "/" + raw));
  EXPECT_FALSE(fs::exists(out + "/50%\xFF"));
  EXPECT_TRUE(fs::exists(out + "/" + shown));
  auto again = hostPost("/api/host/remove", json{{"ids", {"f:/bad%C0%AFout.txt"}}}.dump());
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(json::parse(again.body)["code"], "remove_gone");
  // An "f:/" form that spells a valid name is no file's ID.
  EXPECT_EQ(hostPost("/api/host/remove", json{{"ids", {"f:/" + shown}}}.dump()).status, 409);
  EXPECT_TRUE(fs::exists(out + "/" + shown));
}

TEST_F(Send, HostInfoForTheConsolePanels) {
  auto r = fx.host("GET", "/api/host/info");
  ASSERT_EQ(r.status, 200);
  json v = json::parse(r.body);
  EXPECT_EQ(v["pin"], "123456");
  EXPECT_EQ(v["dir"], save);
  EXPECT_EQ(v["out"], out);
  EXPECT_EQ(v["outName"], "To Mac");
  EXPECT_EQ(v["canSendTo"], true);
  // Whether this machine runs a firewall is the machine's own affair.
  EXPECT_TRUE(v["canFirewall"].is_boolean());
  EXPECT_EQ(v["v"], "3.2.1");
  EXPECT_EQ(v["sendToName"], "Talmora Transfer to Mac");
  EXPECT_TRUE(v["urls"].is_array());
  EXPECT_EQ(r.body.substr(0, 15), "{\"canFirewall\":");
  EXPECT_EQ(mac("GET", "/api/host/info").status, 403);
}

}  // namespace
}  // namespace talmora::testing
