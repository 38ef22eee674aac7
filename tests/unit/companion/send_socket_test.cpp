// The send socket: which runtime folders count as private, the request and
// answer bytes, one companion per folder with a stale socket file replaced,
// and a peer of another uid refused on both ends.
#include "talmora/companion/send_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "talmora/companion/errors.h"
#include "talmora/testing/temp_dir.h"

namespace talmora::companion {
namespace {

namespace fs = std::filesystem;

const unsigned kMe = static_cast<unsigned>(::geteuid());

std::string privateDir(const TempFolder& tmp, const std::string& name) {
  const std::string d = tmp / name;
  fs::create_directories(d);
  ::chmod(d.c_str(), 0700);
  return d;
}

TEST(SendSocketDir, OnlyAFolderOfThisUserThatNoOneElseCanEnterIsPrivate) {
  TempFolder tmp;
  Env& env = Env::posix();
  struct Case {
    std::string name;
    unsigned mode;  // 0: not made as a folder
    bool ok;
    std::string why;
  };
  const Case cases[] = {
      {"good", 0700, true, ""},
      {"group-read", 0750, false, "has mode 0750, not 0700"},
      {"group-enter", 0710, false, "has mode 0710"},
      {"others-enter", 0701, false, "has mode 0701"},
      {"world", 0777, false, "has mode 0777"},
      {"no-write", 0500, false, "has mode 0500"},
      {"sticky", 01700, false, "has mode 1700"},
  };
  for (const Case& c : cases) {
    const std::string d = tmp / c.name;
    fs::create_directory(d);
    ::chmod(d.c_str(), c.mode);
    Status st = checkPrivateDir(env, d, kMe);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << c.name;
    if (!st) {
      EXPECT_EQ(st.error().ec, error::unsafe_runtime_dir) << c.name;
      EXPECT_NE(st.error().text.find(c.why), std::string::npos) << c.name << ": " << st.error().text;
    }
  }
  // The right mode is not enough: the folder must be this user's, a real
  // folder, and named absolutely.
  EXPECT_NE(checkPrivateDir(env, tmp / "good", kMe + 1).error().text.find("belongs to another user"),
            std::string::npos);
  fs::create_directory_symlink(tmp / "good", tmp / "link");
  EXPECT_NE(checkPrivateDir(env, tmp / "link", kMe).error().text.find("symbolic link"), std::string::npos);
  std::ofstream(tmp / "file") << "x";
  ::chmod((tmp / "file").c_str(), 0700);
  EXPECT_NE(checkPrivateDir(env, tmp / "file", kMe).error().text.find("not a folder"), std::string::npos);
  EXPECT_NE(checkPrivateDir(env, tmp / "missing", kMe).error().text.find("cannot be read"), std::string::npos);
  EXPECT_NE(checkPrivateDir(env, "relative/run", kMe).error().text.find("not an absolute path"), std::string::npos);
}

TEST(SendSocketBytes, RequestsAndAnswersReadBackOrAreRefused) {
  const std::vector<std::string> paths = {"/a b/c.txt", "/new\nline", std::string("/bytes\xff\xfe"), "/Отчёт.txt"};
  EXPECT_EQ(*decodeSendRequest(encodeSendRequest(paths)), paths);
  const std::string bad[] = {"", std::string("\0", 1), "/a", std::string("/a\0", 3), std::string("/a\0\0/b", 6),
                             std::string("\0\0", 2)};
  for (const auto& b : bad) EXPECT_FALSE(decodeSendRequest(b)) << testing::PrintToString(b);

  const std::vector<SendReply> replies = {{true, "sending /a"}, {false, "/b does not exist"}};
  EXPECT_EQ(*decodeSendReplies(encodeSendReplies(replies)), replies);
  // A reply's text is one line whatever it holds.
  EXPECT_EQ(encodeSendReplies({{false, "/x\ny\x1b[2J"}}), "- /x?y?[2J\n");
  for (const char* b : {"+ cut", "* star\n", "+\n", "-x\n"}) EXPECT_FALSE(decodeSendReplies(b)) << b;
}

TEST(SendSocket, CarriesPathsToTheHandlerAndItsRepliesBack) {
  TempFolder tmp;
  Env& env = Env::posix();
  const std::string dir = privateDir(tmp, "run");
  std::vector<std::string> seen;
  auto l = SendListener::open(
      env, dir,
      [&](const std::vector<std::string>& paths) {
        seen = paths;
        std::vector<SendReply> r;
        for (const auto& p : paths) r.push_back({!p.starts_with("/x"), "about " + p});
        return r;
      },
      kMe);
  ASSERT_TRUE(l) << l.error().text;
  struct stat st {};
  ASSERT_EQ(::lstat((*l)->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::vector<std::string> paths = {"/ab", "/new\nline", std::string("/x\xff"), std::string(4000, 'p')};
  auto r = sendToCompanion(env, dir, paths, kMe);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(seen, paths);
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0], (SendReply{true, "about /ab"}));
  EXPECT_EQ((*r)[1], (SendReply{true, "about /new?line"}));
  EXPECT_EQ((*r)[2].ok, false);
  EXPECT_EQ((*r)[3].text, "about " + paths[3]);

  // A request cut off half-way gets nowhere and stops nothing.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, (*l)->path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    (void)!::write(fd, "/half", 5);
    ::close(fd);
  }
  seen.clear();
  EXPECT_TRUE(sendToCompanion(env, dir, {"/again"}, kMe));
  EXPECT_EQ(seen, std::vector<std::string>{"/again"});
}

TEST(SendSocket, OneCompanionPerFolderAndAStaleSocketFileIsReplaced) {
  TempFolder tmp;
  Env& env = Env::posix();
  const std::string dir = privateDir(tmp, "run");
  auto answer = [](const std::vector<std::string>& p) { return std::vector<SendReply>(p.size(), {true, "ok"}); };
  {
    auto first = SendListener::open(env, dir, answer, kMe);
    ASSERT_TRUE(first) << first.error().text;
    auto second = SendListener::open(env, dir, answer, kMe);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().ec, error::already_running);
    // The first one's socket still answers.
    EXPECT_TRUE(sendToCompanion(env, dir, {"/a"}, kMe));
  }
  EXPECT_FALSE(fs::exists(sendSocketPath(dir)));
  auto none = sendToCompanion(env, dir, {"/a"}, kMe);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().ec, error::no_companion);

  // What a companion that was killed leaves: a socket file nobody listens on.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, sendSocketPath(dir).c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  auto stale = sendToCompanion(env, dir, {"/a"}, kMe);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().ec, error::no_companion);
  {
    auto next = SendListener::open(env, dir, answer, kMe);
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_TRUE(sendToCompanion(env, dir, {"/a"}, kMe));
  }
  // Anything but a socket at that name is left alone.
  std::ofstream(sendSocketPath(dir)) << "mine";
  auto refused = SendListener::open(env, dir, answer, kMe);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("is not a socket"), std::string::npos) << refused.error().text;
  EXPECT_TRUE(fs::is_regular_file(sendSocketPath(dir)));
}

TEST(SendSocket, APeerOfAnotherUserIsRefusedOnBothEnds) {
  TempFolder tmp;
  Env& env = Env::posix();
  const std::string dir = privateDir(tmp, "run");
  std::atomic<int> calls{0};
  auto count = [&](const std::vector<std::string>& p) {
    ++calls;
    return std::vector<SendReply>(p.size(), {true, "ok"});
  };
  {
    // A listener serving another uid: this process is not that user, so it
    // hears nothing back and the handler never runs.
    auto l = SendListener::open(env, dir, count, kMe + 1);
    ASSERT_TRUE(l);
    auto r = sendToCompanion(env, dir, {"/a"}, kMe);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().ec, error::bad_answer);
    EXPECT_EQ(calls.load(), 0);
  }
  // A sender expecting another uid refuses this process's socket.
  auto l = SendListener::open(env, dir, count, kMe);
  ASSERT_TRUE(l);
  auto r = sendToCompanion(env, dir, {"/a"}, kMe + 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().ec, error::wrong_peer);
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace talmora::companion
