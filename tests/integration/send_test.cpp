// Sending files from the running program to a client at 127.0.0.2: the
// outbox listing, downloads resumed by curl and wget, the ZIP checked by
// outside readers, files that change while the archive streams, and the
// sharing of paths at start and by a second start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>
#include <set>
#include <thread>

#include "send_common.h"

namespace talmora::itest {
namespace {

namespace fs = std::filesystem;
using send::Ran;
using send::run;

struct Sending : ::testing::Test {
  Sandbox box;
  std::unique_ptr<Program> prog;
  std::unique_ptr<Client> mac, host;
  TempDir scratch;

  std::string out() const { return box.saveDir() + "/To Mac"; }
  std::string url(const std::string& path) const { return "http://127.0.0.2:" + std::to_string(prog->port()) + path; }
  std::string cookieHeader() { return "Cookie: gladorvik=" + mac->cookies()["gladorvik"]; }

  void start(std::vector<std::string> args = {}) {
    Program::Options o;
    o.args = std::move(args);
    prog = Program::start(box, o);
    ASSERT_TRUE(prog);
    mac = std::make_unique<Client>(prog->port());
    host = std::make_unique<Client>(prog->port(), Client::Kind::host);
    ASSERT_EQ(mac->login(prog->pin()).status, 200);
  }
  nlohmann::json listing(Client& c) { return c.get("/api/outbox").json(); }
  Reply share(const std::vector<std::string>& paths) {
    return host->post("/api/host/share", nlohmann::json{{"paths", paths}}.dump());
  }
};

TEST_F(Sending, CommandLinePathsAreSharedAtStartAndListedNewestFirst) {
  const std::string src = scratch.path() + "/src";
  send::writeFile(src + "/one.txt", "1");
  send::writeFile(src + "/Photos/2024/a.jpg", "jpg");
  send::writeFile(src + "/Photos/Thumbs.db", "");
  start({src + "/one.txt", src + "/Photos", src + "/nope.txt"});
  EXPECT_TRUE(prog->waitForLine("  Done: 2 files now visible on the Mac — under “From computer”."));
  EXPECT_TRUE(prog->waitForLine("  Couldn't open: " + src + "/nope.txt"));

  // Folder items: junk is never offered; a later arrival sorts first.
  send::writeFile(out() + "/docs/a b.txt", "abc");
  send::dateAhead(out() + "/docs/a b.txt");
  send::writeFile(out() + "/docs/desktop.ini", "");
  send::writeFile(out() + "/~$lock.docx", "");
  nlohmann::json l = listing(*mac);
  std::vector<std::string> names;
  for (const auto& r : l["items"]) names.push_back(r["name"]);
  ASSERT_EQ(names.size(), 3u) << l.dump();
  EXPECT_EQ(names[0], "docs/a b.txt");
  // The two references of one command share their time: name order.
  EXPECT_EQ(names[1], "Photos/2024/a.jpg");
  EXPECT_EQ(names[2], "one.txt");
  EXPECT_EQ(l["items"][0]["url"], "/out/f/docs/a%20b.txt");
  EXPECT_EQ(l["total"], 7);

  // The references survive a restart through shared.json.
  prog.reset();
  start();
  EXPECT_EQ(listing(*mac)["items"].size(), 3u);
}

TEST_F(Sending, ASecondStartHandsItsPathsToTheRunningInstance) {
  start();
  const std::string f = scratch.path() + "/handed.txt";
  send::writeFile(f, "hi");
  Program::Options o;
  o.addPort = false;
  o.waitBanner = false;
  o.args = {"-port", std::to_string(prog->basePort()), f};
  auto second = Program::start(box, o);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->waitExit(30s), 0);
  EXPECT_NE(second->output().find("  Done: 1 file now visible on the Mac — under “From computer”."), std::string::npos)
      << second->output();
  EXPECT_TRUE(prog->waitForLine("  Added for the Mac without copying: 1 file"));
  nlohmann::json l = listing(*mac);
  ASSERT_EQ(l["items"].size(), 1u);
  EXPECT_EQ(l["items"][0]["name"], "handed.txt");
  EXPECT_EQ(mac->get(l["items"][0]["url"]).body, "hi");
}

TEST_F(Sending, RangeResumeWithCurlAndWgetIsByteExact) {
  start();
  const std::string data = send::randomBytes(3'000'000, 7);
  send::writeFile(out() + "/sub/big file.bin", data);
  const std::string u = url("/out/f/sub/big%20file.bin");
  const std::string part = scratch.path() + "/curl.bin";
  send::writeFile(part, data.substr(0, 1'234'567));
  Ran c = run({"curl", "-sS", "-f", "-C", "-", "-H", cookieHeader(), "-o", part, u});
  EXPECT_EQ(c.status, 0) << c.output;
  std::ifstream cf(part, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(cf), {}) == data);

  const std::string wpart = scratch.path() + "/wget.bin";
  send::writeFile(wpart, data.substr(0, 999'999));
  Ran w = run({"wget", "-q", "-c", "--header", cookieHeader(), "-O", wpart, u});
  EXPECT_EQ(w.status, 0) << w.output;
  std::ifstream wf(wpart, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(wf), {}) == data);

  // The resumed download ran to the end, so the host sees it delivered.
  nlohmann::json l = listing(*host);
  EXPECT_EQ(l["items"][0]["st"], "done") << l.dump();
  // "../" never leaves the outbox.
  send::writeFile(box.saveDir() + "/secret.txt", "s");
  EXPECT_EQ(mac->request(Call{"GET", "/out/f/../secret.txt"}).status, 404);
  EXPECT_EQ(mac->request(Call{"GET", "/out/f/sub/..%2F..%2Fsecret.txt"}).status, 404);
  EXPECT_EQ(mac->request(Call{"GET", "/dl/../secret.txt"}).status, 404);
}

TEST_F(Sending, ZipOfSmallAndOddNamesPassesEveryReader) {
  start();
  auto none = mac->get("/out/zip");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "No files\n");

  std::map<std::string, std::string> want;
  auto add = [&](const std::string& rel, const std::string& data) {
    send::writeFile(out() + "/" + rel, data);
    want[rel] = out() + "/" + rel;
  };
  add("empty.txt", "");
  add("a b c.txt", "spaces");
  add("Папка/Жук ёж.txt", "кириллица");
  add("bin/exact-65535.bin", send::randomBytes(65535, 1));
  add("bin/over-65536.bin", send::randomBytes(65536, 2));
  add("bin/random.bin", send::randomBytes(700'001, 3));
  const std::string ref = scratch.path() + "/elsewhere/Report.pdf";
  send::writeFile(ref, "pdf");
  send::writeFile(out() + "/report.PDF", "other pdf");
  ASSERT_EQ(share({ref}).json()["added"], 1);
  // Both names land in the archive; the later one in listing order gets a number.
  nlohmann::json l = listing(*mac);
  std::string first, second;
  for (const auto& r : l["items"]) {
    std::string n = r["name"];
    if (n == "Report.pdf" || n == "report.PDF") (first.empty() ? first : second) = n;
  }
  ASSERT_FALSE(second.empty());
  want[first] = first == "Report.pdf" ? ref : out() + "/report.PDF";
  const std::string numbered = second == "Report.pdf" ? "Report (1).pdf" : "report (1).PDF";
  want[numbered] = second == "Report.pdf" ? ref : out() + "/report.PDF";

  const std::string archive = scratch.path() + "/all.zip";
  auto d = send::downloadSparse(url("/out/zip"), archive, {cookieHeader()});
  ASSERT_EQ(d.status, 200);
  EXPECT_TRUE(d.complete);
  EXPECT_EQ(d.bytes, d.contentLength);
  send::expectReadersAccept(archive, want, scratch.path());
  // Every entry was delivered.
  for (const auto& r : listing(*host)["items"]) EXPECT_EQ(r["st"], "done") << r.dump();
}

// A host file whose name is not UTF-8 goes into the archive under its shown
// name for every reader, and the links beside it stay out of every route.
TEST_F(Sending, ANameThatIsNotUTF8ZipsForEveryReaderAndLinksStayOut) {
  start();
  const std::string raw = out() + "/bad\xC0\xAFout.txt";
  send::writeFile(raw, "raw name");
  send::writeFile(out() + "/sub/ok.txt", "ok");
  send::writeFile(scratch.path() + "/outside/passwd", "SECRET");
  fs::create_symlink(scratch.path() + "/outside/passwd", out() + "/passwd-link");
  fs::create_symlink(scratch.path() + "/outside", out() + "/etc-link");
  for (const char* path : {"/out/f/passwd-link", "/out/f/etc-link/passwd", "/dl/To%20Mac/passwd-link"})
    EXPECT_EQ(mac->get(path).status, 404) << path;

  // The readers' manifest is JSON, which cannot hold the raw name: a copy stands in.
  const std::string copy = scratch.path() + "/copy.txt";
  send::writeFile(copy, "raw name");
  const std::map<std::string, std::string> want = {{"bad\xEF\xBF\xBD\xEF\xBF\xBDout.txt", copy},
                                                   {"sub/ok.txt", out() + "/sub/ok.txt"}};
  const std::string archive = scratch.path() + "/all.zip";
  auto d = send::downloadSparse(url("/out/zip"), archive, {cookieHeader()});
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.bytes, d.contentLength);
  send::expectReadersAccept(archive, want, scratch.path());

  std::string id, fileURL;
  nlohmann::json l = listing(*host);
  for (const auto& r : l["items"])
    if (r["name"] == "bad\xEF\xBF\xBD\xEF\xBF\xBDout.txt") id = r["id"], fileURL = r["url"];
  ASSERT_EQ(id, "f:/bad%C0%AFout.txt");
  EXPECT_EQ(mac->get(fileURL).body, "raw name");
  const std::string removeBody = nlohmann::json{{"ids", {id}}}.dump();
  EXPECT_EQ(host->post("/api/host/remove", removeBody).status, 200);
  EXPECT_FALSE(fs::exists(raw));
  EXPECT_EQ(host->post("/api/host/remove", removeBody).status, 404);
}

TEST_F(Sending, TheLargestListingAndTheReferenceLimit) {
  std::map<std::string, std::string> want;
  for (int i = 0; i <= 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f/%05d.txt", i);
    send::writeFile(out() + "/" + name, std::to_string(i));
    if (i < 10000) want[name] = out() + "/" + name;  // the walk stops after 10,000
  }
  const std::string shared = scratch.path() + "/Shared";
  for (int i = 0; i < 20000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/r%05d.bin", i / 1000, i);
    send::writeFile(shared + "/" + name, "r" + std::to_string(i));
    want[std::string("Shared/") + name] = shared + "/" + name;
  }
  start();
  auto s = share({shared});
  ASSERT_EQ(s.status, 200);
  EXPECT_EQ(s.json()["added"], 20000);
  const std::string extra = scratch.path() + "/extra.txt";
  send::writeFile(extra, "x");
  auto over = share({extra});
  EXPECT_EQ(over.json()["added"], 0);
  EXPECT_EQ(over.json()["errors"], nlohmann::json::array({extra + ": too many files"}));

  nlohmann::json l = listing(*mac);
  EXPECT_EQ(l["items"].size(), 30000u);
  const std::string archive = scratch.path() + "/large.zip";
  auto d = send::downloadSparse(url("/out/zip"), archive, {cookieHeader()});
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.bytes, d.contentLength);
  send::expectReadersAccept(archive, want, scratch.path());
}

// A raw client that reads the archive slowly, so the test can change files
// while the program is still streaming.
struct SlowReader {
  int fd = -1;
  std::string got;
  int64_t contentLength = -1;
  size_t headEnd = 0;

  SlowReader(int port, const std::string& cookie) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::string req = "GET /out/zip HTTP/1.1\r\nHost: 127.0.0.2\r\n" + cookie + "\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ~SlowReader() {
    if (fd >= 0) ::close(fd);
  }
  // Reads until at least n body bytes have arrived (or the end).
  void readBody(int64_t n) {
    char buf[65536];
    while (headEnd == 0 || (int64_t(got.size() - headEnd) < n && bodyBytes() != contentLength)) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return;
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) return;
      got.append(buf, size_t(r));
      if (headEnd == 0) {
        size_t e = got.find("\r\n\r\n");
        if (e == std::string::npos) continue;
        headEnd = e + 4;
        size_t cl = got.find("Content-Length: ");
        if (cl != std::string::npos && cl < e) contentLength = std::stoll(got.substr(cl + 16));
      }
    }
  }
  void readAll() { readBody(INT64_MAX); }
  int64_t bodyBytes() const { return headEnd ? int64_t(got.size() - headEnd) : 0; }
  void save(const std::string& path) const { send::writeFile(path, got.substr(headEnd)); }
};

TEST_F(Sending, AFileThatShrinksOrVanishesWhileStreamingCutsTheArchive) {
  start();
  const std::string big = out() + "/a-big.bin", later = out() + "/b-later.txt";
  send::writeFile(later, "later");
  send::writeFile(big, send::randomBytes(1 << 20, 9));
  fs::resize_file(big, 96LL << 20);  // sparse: the program sends far more than any socket buffer holds
  // Newest first: the big file streams before the small one.
  ASSERT_EQ(listing(*mac)["items"][0]["name"], "a-big.bin");

  for (int round = 0; round < 2; ++round) {
    SlowReader r(prog->port(), cookieHeader());
    r.readBody(1 << 20);
    ASSERT_GT(r.contentLength, 96LL << 20);
    if (round == 0) {
      fs::resize_file(big, 2 << 20);  // shrinks below what has been read already
    } else {
      fs::remove(later);  // vanishes before its turn
    }
    r.readAll();
    EXPECT_LT(r.bodyBytes(), r.contentLength) << "round " << round;
    const std::string archive = scratch.path() + "/cut" + std::to_string(round) + ".zip";
    r.save(archive);
    send::expectReadersRefuse(archive, {{"a-big.bin", big}, {"b-later.txt", later}}, scratch.path());
    EXPECT_TRUE(prog->waitForLine("  Archive for the Mac interrupted: "));
    if (round == 0) {
      EXPECT_TRUE(prog->waitForLine("the file changed while it was being sent"));
      fs::resize_file(big, 96LL << 20);
    }
  }
}

TEST_F(Sending, AFileThatGrowsWhileStreamingGivesItsExaminedBytes) {
  start();
  const std::string big = out() + "/grows.bin";
  const std::string head = send::randomBytes(1 << 20, 5);
  send::writeFile(big, head);
  fs::resize_file(big, 64LL << 20);
  const std::string copy = scratch.path() + "/as-examined.bin";
  send::writeFile(copy, head);
  fs::resize_file(copy, 64LL << 20);

  SlowReader r(prog->port(), cookieHeader());
  r.readBody(1 << 20);
  {
    std::ofstream more(big, std::ios::binary | std::ios::app);
    more << send::randomBytes(3 << 20, 6);
  }
  r.readAll();
  EXPECT_EQ(r.bodyBytes(), r.contentLength);
  const std::string archive = scratch.path() + "/grown.zip";
  r.save(archive);
  send::expectReadersAccept(archive, {{"grows.bin", copy}}, scratch.path());
}

}  // namespace
}  // namespace talmora::itest
