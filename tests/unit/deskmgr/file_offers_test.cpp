#include "talmora/deskmgr/file_offers.h"

#include <gtest/gtest.h>

#include "talmora/app/globals.h"
#include "talmora/deskmgr/file_agent.h"

namespace talmora {
namespace {

const std::vector<outboxRef> kRefs = {
    {"000000000000000000000001", "Photos/a.jpg", "/home/u/Photos/a.jpg", 100},
    {"000000000000000000000002", "notes.txt", "/home/u/notes.txt", 7},
    {"000000000000000000000003", "Photos/b.jpg", "/home/u/Photos/b.jpg", 250},
    {"000000000000000000000004", "Database/x.db", "/data/Database/x.db", 9},
    {"000000000000000000000005", "x.db", "/database/x.db", 11},
};

std::vector<std::string> ids(const offerRefs& o) { return o.ids; }

TEST(RefsForPaths, AFolderOffersTheFilesInsideItInOrder) {
  offerRefs o = refsForPaths({"/home/u/Photos"}, kRefs, "/");
  ASSERT_EQ(o.entries.size(), 2u);
  EXPECT_EQ(o.entries[0], (desk::FileEntry{"Photos/a.jpg", 100}));
  EXPECT_EQ(o.entries[1], (desk::FileEntry{"Photos/b.jpg", 250}));
  EXPECT_EQ(ids(o), (std::vector<std::string>{"000000000000000000000001", "000000000000000000000003"}));
  EXPECT_EQ(o.total, 350);
}

TEST(RefsForPaths, PathRules) {
  const struct {
    std::vector<std::string> paths;
    std::string cwd;
    std::vector<std::string> want;
  } cases[] = {
      {{"/home/u/notes.txt"}, "/", {"000000000000000000000002"}},
      {{"notes.txt"}, "/home/u", {"000000000000000000000002"}},           // relative to the working folder
      {{"/home/u/Photos/"}, "/", {"000000000000000000000001", "000000000000000000000003"}},
      {{"/home/u/photos"}, "/", {}},                                         // bytes compared exactly
      {{"/data"}, "/", {"000000000000000000000004"}},                      // never /database
      {{"/home/u/Photo"}, "/", {}},
      {{"/home/u/notes.txt", "/database"}, "/", {"000000000000000000000002", "000000000000000000000005"}},
      {{""}, "/", {}},
      {{"notes.txt"}, "", {}},  // no working folder: the relative path is dropped
      {{}, "/", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(refsForPaths(c.paths, kRefs, c.cwd)), c.want) << (c.paths.empty() ? "" : c.paths[0]);
  }
}

struct langGuard {
  std::string saved = uiLang;
  ~langGuard() { uiLang = saved; }
};

TEST(FileAgent, DoneTransfersGiveALineAndANotification) {
  langGuard lg;
  const struct {
    std::string lang;
    std::vector<std::string> names;
    bool ok;
    std::string title, text, line;
  } cases[] = {
      {"en", {"a.pdf"}, true, "Files received from the Mac", "a.pdf  — in the receive folder",
       "  Raz udiz: received 1 file from the Mac into the receive folder."},
      {"en", {"a", "b", "c"}, true, "Files received from the Mac", "3 files  — in the receive folder",
       "  Raz udiz: received 3 files from the Mac into the receive folder."},
      {"ru", {"a", "b", "c"}, true, "Файлы с Mac получены", "3 файла — в папке приёма",
       "  «Один стол»: с Mac получено 3 файла в папку приёма."},
      {"en", {"a.pdf"}, false, "", "", ""},
  };
  for (const auto& c : cases) {
    uiLang = c.lang;
    std::vector<std::string> lines, notes;
    linuxFileAgent fa([&](std::string l) { lines.push_back(l); },
                      [&](const std::string& t, const std::string& x) { notes.push_back(t + "|" + x); });
    fa.OnDone({7, c.names, c.ok, "ignored"});
    if (!c.ok) {
      EXPECT_TRUE(lines.empty());
      EXPECT_TRUE(notes.empty());
      continue;
    }
    EXPECT_EQ(notes, std::vector<std::string>{c.title + "|" + c.text});
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace talmora
