#include "talmora/testing/fault_env.h"
#include "talmora/service/send/outbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "talmora/service/send/download.h"
#include "talmora/util/fs.h"

namespace talmora {
namespace {

namespace fs = std::filesystem;

struct Dir {
  std::string path;
  Dir() {
    std::string t = (fs::temp_directory_path() / "send-unit-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string put(const std::string& rel, const std::string& data = "x") const {
    std::string p = path + "/" + rel;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
};

void setMtimeMs(const std::string& p, int64_t ms) {
  struct timespec ts[2];
  ts[0].tv_sec = ms / 1000;
  ts[0].tv_nsec = (ms % 1000) * 1000000;
  ts[1] = ts[0];
  ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

TEST(OutboxNames, SegmentEncodingKeepsOnlyTheSafeBytes) {
  struct Case {
    const char* in;
    const char* seg;
    const char* path;
  } cases[] = {
      {"a b.txt", "a%20b.txt", "a%20b.txt"},
      {"docs/a b.txt", "docs%2Fa%20b.txt", "docs/a%20b.txt"},
      {"$&+:=@-_.~", "$&+:=@-_.~", "$&+:=@-_.~"},
      {";,?#%", "%3B%2C%3F%23%25", "%3B%2C%3F%23%25"},
      {"Ж", "%D0%96", "%D0%96"},
      {"a//b", "a%2F%2Fb", "a//b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(segEsc(c.in), c.seg) << c.in;
    EXPECT_EQ(escPath(c.in), c.path) << c.in;
  }
}

// An ID leads back to exactly one name, and no two names share one.
TEST(OutboxNames, FolderItemIDsRoundTripEveryName) {
  struct Case {
    std::string rel, id;
  } cases[] = {
      {"docs/a b.txt", "f:docs/a b.txt"},
      {"50%.txt", "f:50%.txt"},                                  // valid: taken as it is
      {"\xEF\xBF\xBD.txt", "f:\xEF\xBF\xBD.txt"},                  // a real U+FFFD in the name
      {"bad\xC0\xAFout.txt", "f:/bad%C0%AFout.txt"},
      {"50%\xFF/\xD0\x96.txt", "f:/50%25%FF/\xD0\x96.txt"},          // "%" escaped, valid letters kept
      {"cut\xD0", "f:/cut%D0"},                                   // a sequence cut short at the end
      {"\xED\xA0\x80", "f:/%ED%A0%80"},                            // a surrogate is not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folderItemID(c.rel), c.id) << c.rel;
    EXPECT_EQ(folderItemRel(c.id).value_or("<none>"), c.rel) << c.id;
  }
  for (const char* bad : {"f:/valid.txt", "f:/%C0%", "f:/%G0x", "f:/%", "r:abc", "x"})
    EXPECT_FALSE(folderItemRel(bad)) << bad;
}

TEST(OutboxNames, JunkNamesInAnyCase) {
  for (const char* junk : {"Thumbs.db", "desktop.ini", "DESKTOP.INI", ".DS_Store", "~$report.docx", "~$"})
    EXPECT_TRUE(isJunkName(junk)) << junk;
  for (const char* fine : {"thumbs.db.txt", "report~$.docx", "ds_store", "a.txt"}) EXPECT_FALSE(isJunkName(fine)) << fine;
}

TEST(OutboxNames, Rfc5987) {
  EXPECT_EQ(rfc5987("a b.txt"), "a%20b.txt");
  EXPECT_EQ(rfc5987("Ж"), "%D0%96");
  EXPECT_EQ(rfc5987("report_v2-final.pdf"), "report_v2-final.pdf");
  EXPECT_EQ(rfc5987("!#$&+-.^_`|~"), "!#$&+-.^_`|~");
  EXPECT_EQ(rfc5987("a\"b;c=d%"), "a%22b%3Bc%3Dd%25");
}

TEST(OutboxNames, InsideFolderIsLexicalAndWholeComponents) {
  EXPECT_TRUE(insideFolder("/s/To Mac", "/s/To Mac"));
  EXPECT_TRUE(insideFolder("/s/To Mac/a/b", "/s/To Mac"));
  EXPECT_FALSE(insideFolder("/s/To Mac2/a", "/s/To Mac"));
  EXPECT_FALSE(insideFolder("/s", "/s/To Mac"));
  EXPECT_TRUE(insideFolder("/anything", "/"));
}

// The row as the general JSON writer would encode it: what the listing's
// hand-written text must equal, escaping and all.
ordered_json encodedRow(const OutItem& it) {
  ordered_json v = ordered_json::object();
  v["id"] = it.id;
  v["name"] = it.name;
  v["size"] = it.size;
  v["added"] = it.added;
  v["url"] = it.url;
  if (it.ref) v["ref"] = true;
  if (!it.path.empty()) v["path"] = it.path;
  if (it.missing) v["missing"] = true;
  if (!it.st.empty()) v["st"] = it.st;
  if (it.got != 0) v["got"] = it.got;
  if (!it.by.empty()) v["by"] = it.by;
  v["m"] = it.m;
  return v;
}

TEST(OutboxRows, WrittenTextEqualsTheEncodedValue) {
  OutItem plain;
  plain.id = "f:a.txt", plain.name = "a.txt", plain.url = "/out/f/a.txt", plain.size = 5, plain.added = 7, plain.m = 9;
  OutItem odd = plain;
  odd.id = "r:0123456789abcdef01234567";
  odd.name = std::string("<b>&\"q\"\\ \x01\x1f Жук \xff\xfe end", 31);
  odd.url = "/out/r/x/%3C";
  odd.ref = odd.missing = true;
  odd.path = "/home/u/<odd>&.txt";
  odd.st = "dl";
  odd.got = -3;
  odd.by = "iPhone \"<x>\"";
  odd.size = INT64_MAX;
  odd.m = INT64_MIN;
  for (const OutItem& it : {plain, odd}) {
    JSONWriter w;
    appendJSON(w, it);
    EXPECT_EQ(std::move(w).finish(), encodeJSON(encodedRow(it)));
  }
}

TEST(FolderItems, WalkOrderJunkLinksAndNames) {
  Dir d;
  d.put("b.txt", "bb");
  d.put("docs/a b.txt", "abc");
  d.put("docs/Thumbs.db");
  d.put("sub/~$lock.docx");
  d.put("sub/.DS_Store");
  d.put("A.txt");
  fs::create_symlink(d.path + "/b.txt", d.path + "/link.txt");
  fs::create_directory_symlink(d.path + "/docs", d.path + "/linked-folder");
  ::mkfifo((d.path + "/pipe").c_str(), 0600);

  auto items = folderItems(Env::posix(), d.path);
  std::vector<std::string> ids;
  for (const auto& it : items) ids.push_back(it.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"f:A.txt", "f:b.txt", "f:docs/a b.txt"}));
  const OutItem& doc = items[2];
  EXPECT_EQ(doc.name, "docs/a b.txt");
  EXPECT_EQ(doc.url, "/out/f/docs/a%20b.txt");
  EXPECT_EQ(doc.size, 3);
  EXPECT_EQ(doc.abs, d.path + "/docs/a b.txt");
  EXPECT_FALSE(doc.ref);
}

TEST(FolderItems, StopsAtTheLimitInWalkOrder) {
  Dir d;
  for (int i = 0; i < 12; ++i) d.put("f" + std::to_string(100 + i));
  auto items = folderItems(Env::posix(), d.path, 10);
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items.front().name, "f100");
  EXPECT_EQ(items.back().name, "f109");
}

TEST(FolderItems, AnOldFileCopiedInTodaySortsByItsBirthTime) {
  Dir d;
  std::string p = d.put("old.txt");
  const int64_t yearAgo = unixMs() - 365LL * 24 * 3600 * 1000;
  setMtimeMs(p, yearAgo);
  auto items = folderItems(Env::posix(), d.path);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].mtime, yearAgo);
  auto facts = examine(Env::posix(), p, false);
  ASSERT_TRUE(facts);
  if (facts->birthMs == 0) {
    EXPECT_EQ(items[0].added, yearAgo);  // no birth time on this file system
  } else {
    EXPECT_EQ(items[0].added, facts->birthMs);
    EXPECT_GT(items[0].added, yearAgo);
  }
}

TEST(SortItems, NewestFirstThenNameByteOrder) {
  std::vector<OutItem> v(4);
  v[0].name = "b", v[0].added = 5;
  v[1].name = "a", v[1].added = 5;
  v[2].name = "Z", v[2].added = 5;
  v[3].name = "old", v[3].added = 1;
  sortItems(v);
  EXPECT_EQ(v[0].name, "Z");
  EXPECT_EQ(v[1].name, "a");
  EXPECT_EQ(v[2].name, "b");
  EXPECT_EQ(v[3].name, "old");
}

TEST(SharedFile, LoadKeepsOnlyUsableEntries) {
  const std::string id24 = "0123456789abcdef01234567";
  std::string text = R"([
    null,
    {"id":")" + id24 + R"(","path":"/home/u/a.txt","name":"a.txt","added":5},
    {"id":"0123456789abcdef0123456","path":"/x","name":"short id","added":1},
    {"id":"0123456789abcdef012345678","path":"/x","name":"long id","added":1},
    {"id":"aaaaaaaaaaaaaaaaaaaaaaaa","path":"relative/b.txt","name":"b","added":1},
    {"id":"bbbbbbbbbbbbbbbbbbbbbbbb","path":"C:\\Docs\\c.txt","name":"c","added":1},
    {"id":"cccccccccccccccccccccccc","path":"/y","name":"","added":1},
    {"id":"dddddddddddddddddddddddd","path":"/z","name":"z","extra":[1,2]}
  ])";
  auto refs = decodeRefs(text);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].id, id24);
  EXPECT_EQ(refs[0].path, "/home/u/a.txt");
  EXPECT_EQ(refs[0].added, 5);
  EXPECT_EQ(refs[0].checked, 0);
  EXPECT_EQ(refs[1].path, "/z");

  for (const char* bad : {"", "{}", "[1]", "[{\"id\":5}]", "[{\"added\":\"x\"}]", "not json"})
    EXPECT_TRUE(decodeRefs(bad).empty()) << bad;
}

TEST(SharedFile, EncodingIsOneSpaceIndentOrderedByAdded) {
  EXPECT_EQ(encodeRefs({}), "[]");
  RefItem a{"aaaaaaaaaaaaaaaaaaaaaaaa", "/a", "a", 9};
  RefItem b{"bbbbbbbbbbbbbbbbbbbbbbbb", "/b", "b", 3};
  a.size = 77;  // cached fields are never written
  EXPECT_EQ(encodeRefs({a, b}),
            "[\n {\n  \"id\": \"bbbbbbbbbbbbbbbbbbbbbbbb\",\n  \"path\": \"/b\",\n  \"name\": \"b\",\n  \"added\": 3\n },\n"
            " {\n  \"id\": \"aaaaaaaaaaaaaaaaaaaaaaaa\",\n  \"path\": \"/a\",\n  \"name\": \"a\",\n  \"added\": 9\n }\n]");
}

struct Catalogue : ::testing::Test {
  Dir d;
  std::string out = d.path + "/save/To Mac";
  std::string file = d.path + "/data/shared.json";
  FaultEnv env;
  ManualClock& clock = env.manualClock();
  RefCatalogue refs{file, env};
  Catalogue() { fs::create_directories(out); }
  ShareOutcome share(std::vector<std::string> paths) { return refs.share(paths, out, ": too many files"); }
  std::vector<std::string> names() {
    std::vector<std::string> n;
    for (auto& r : refs.rows()) n.push_back(r.name);
    std::sort(n.begin(), n.end());
    return n;
  }
};

TEST_F(Catalogue, TheSameFileIsSharedOnceAndCaseMakesADifferentFile) {
  std::string a = d.put("docs/A.txt"), lower = d.put("docs/a.txt");
  auto first = share({a});
  EXPECT_EQ(first.added, 1);
  EXPECT_TRUE(first.errors.empty());
  EXPECT_EQ(share({a, d.path + "/docs/../docs/A.txt"}).added, 0);
  // Linux names are case-sensitive: a.txt is another file.
  EXPECT_EQ(share({lower}).added, 1);
  EXPECT_EQ(refs.size(), 2u);
}

TEST_F(Catalogue, OutboxFilesAndTheOutboxItselfAreNotReferenced) {
  std::string inside = out + "/x.txt";
  std::ofstream(inside) << "x";
  auto r = share({inside, out});
  EXPECT_EQ(r.added, 0);
  EXPECT_TRUE(r.errors.empty());
}

TEST_F(Catalogue, FolderSharingNamesFromTheFolderAndSkipsJunkInside) {
  d.put("Photos/2024/a.jpg");
  d.put("Photos/Thumbs.db");
  std::string thumbs = d.put("loose/Thumbs.db");
  auto r = share({d.path + "/Photos", thumbs, "   ", ""});
  EXPECT_EQ(r.added, 2);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"Photos/2024/a.jpg", "Thumbs.db"}));
  for (auto& row : refs.rows()) {
    EXPECT_TRUE(row.ref);
    EXPECT_EQ(row.url, "/out/r/" + row.id.substr(2) + "/" + segEsc(std::string(lastComponent(row.name))));
  }
}

TEST_F(Catalogue, ErrorsNameTheAbsolutePath) {
  ::mkfifo((d.path + "/fifo").c_str(), 0600);
  std::string cwd = fs::current_path().string();
  fs::current_path(d.path);
  auto r = share({"missing.txt", "fifo"});
  fs::current_path(cwd);
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(r.errors, (std::vector<std::string>{d.path + "/missing.txt", d.path + "/fifo"}));
}

TEST_F(Catalogue, TheReferenceLimitStopsTheWholeCommand) {
  std::string text = "[";
  for (size_t i = 0; i + 1 < kMaxRefs; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "%024zx", i);
    text += std::string(i ? "," : "") + "{\"id\":\"" + id + "\",\"path\":\"/gone/" + std::to_string(i) +
            "\",\"name\":\"n\",\"added\":1}";
  }
  text += "]";
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << text;
  refs.load();
  ASSERT_EQ(refs.size(), kMaxRefs - 1);
  for (int i = 0; i < 5; ++i) d.put("five/f" + std::to_string(i));
  std::string later = d.put("later.txt");
  auto r = share({d.path + "/five", later});
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.errors, (std::vector<std::string>{d.path + "/five: too many files"}));
  EXPECT_EQ(refs.size(), kMaxRefs);
  // What was made before the limit is saved.
  RefCatalogue again(file, env);
  again.load();
  EXPECT_EQ(again.size(), kMaxRefs);
}

TEST_F(Catalogue, MissingReferencesAreRecheckedOnlyEveryFiveSeconds) {
  std::string p = d.put("r.txt", "12345");
  ASSERT_EQ(share({p}).added, 1);
  fs::remove(p);
  auto rows = refs.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].missing);  // examined by the share just now
  clock.advance(std::chrono::milliseconds(kRefRecheckMs));
  EXPECT_FALSE(refs.rows()[0].missing);
  clock.advance(std::chrono::milliseconds(1));
  rows = refs.rows();
  EXPECT_TRUE(rows[0].missing);
  EXPECT_EQ(rows[0].size, 5);  // the last known size stays
  // A folder at the path counts as missing too.
  fs::create_directory(p);
  clock.advance(std::chrono::milliseconds(kRefRecheckMs + 1));
  EXPECT_TRUE(refs.rows()[0].missing);
  fs::remove(p);
  d.put("r.txt", "back");
  clock.advance(std::chrono::milliseconds(kRefRecheckMs + 1));
  rows = refs.rows();
  EXPECT_FALSE(rows[0].missing);
  EXPECT_EQ(rows[0].size, 4);
}

TEST_F(Catalogue, SavedFileIsPrivateAndReloads) {
  std::string p = d.put("keep.txt");
  ASSERT_EQ(share({p}).added, 1);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  RefCatalogue again(file, env);
  again.load();
  auto rows = again.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].abs, p);
  EXPECT_EQ(rows[0].added, clock.nowMs());
}

// A save whose rename fails leaves the shared.json written before it whole,
// and no half-written copy beside it; the running catalogue keeps both.
TEST_F(Catalogue, AFailingRenameKeepsTheSavedFileAsItWas) {
  std::string a = d.put("a.txt"), b = d.put("b.txt");
  ASSERT_EQ(share({a}).added, 1);
  env.add({FaultEnv::Op::rename, EIO, 1, 1, "shared.json"});
  ASSERT_EQ(share({b}).added, 1);
  EXPECT_EQ(refs.rows().size(), 2u);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  RefCatalogue again(file, env);
  again.load();
  auto rows = again.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].abs, a);
}

TEST(DlStatesTest, DoneOnlyWhenAReportReachesTheEnd) {
  DlStates s;
  s.report("f:a", 100, 5000, 10);
  EXPECT_EQ(s.get("f:a")->done, 0);
  s.report("f:a", 5000, 5000, 20);
  EXPECT_EQ(s.get("f:a")->done, 20);
  s.report("f:a", 10, 5000, 30);  // a later partial download never clears it
  EXPECT_EQ(s.get("f:a")->done, 20);
  EXPECT_EQ(s.get("f:a")->got, 10);
  s.report("", 1, 1, 1);
  EXPECT_FALSE(s.get(""));
  s.erase("f:a");
  EXPECT_FALSE(s.get("f:a"));
}

TEST(DownloadProgressTest, ReportsTheFirstWriteThenAtMostEvery300msAndAlwaysTheEnd) {
  ManualClock clock;
  DlStates states;
  std::atomic<int64_t> last{0};
  DownloadSink sink{&states, &last, &clock};
  auto got = [&] { return states.get("f:a") ? states.get("f:a")->got : -1; };

  DownloadProgress p(sink, "f:a", 5000, 0, false);
  p.onStatus(200);
  EXPECT_EQ(got(), -1);
  p.onWrite(100);
  EXPECT_EQ(got(), 100);
  EXPECT_EQ(last.load(), clock.nowMs());
  clock.advance(std::chrono::milliseconds(300));
  p.onWrite(100);
  EXPECT_EQ(got(), 100);  // exactly 300 ms is not "more than"
  clock.advance(std::chrono::milliseconds(1));
  p.onWrite(100);
  EXPECT_EQ(got(), 300);
  p.onWrite(4700);  // reaches the end: reported at once
  EXPECT_EQ(got(), 5000);
  EXPECT_EQ(states.get("f:a")->done, clock.nowMs());
}

TEST(DownloadProgressTest, RangesCountFromTheirStartAndOtherAnswersCountNothing) {
  ManualClock clock;
  DlStates states;
  DownloadSink sink{&states, nullptr, &clock};
  DownloadProgress tail(sink, "r:x", 5000, 1000, false);
  tail.onStatus(206);
  tail.onWrite(4000);
  EXPECT_EQ(states.get("r:x")->got, 5000);
  EXPECT_GT(states.get("r:x")->done, 0);

  DownloadProgress notModified(sink, "r:y", 5000, 0, false);
  notModified.onStatus(304);
  notModified.onWrite(10);
  EXPECT_FALSE(states.get("r:y"));
  DownloadProgress emptyHead(sink, "r:z", 0, 0, true);
  emptyHead.onStatus(200);
  EXPECT_FALSE(states.get("r:z"));
  DownloadProgress empty(sink, "r:z", 0, 0, false);
  empty.onStatus(200);
  EXPECT_GT(states.get("r:z")->done, 0);
}

TEST(ServableRel, RefusesParentPartsButRenamesNothing) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"what?.txt", "what?.txt"},
      {"a\\b:c*.txt", "a\\b:c*.txt"},
      {"CON.txt", "CON.txt"},
      {"trailing. ", "trailing. "},
      {"//a/./b/", "a/b"},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(servableRel(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace talmora
