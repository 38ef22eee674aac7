#include "talmora/updfmt/pack.h"

#include <gtest/gtest.h>

#include "talmora/util/json.h"
#include "package_writer.h"
#include "zip_fixture.h"

namespace talmora::updfmt {
namespace {

using testing::CountingReaderAt;
using testing::RawEntry;
using testing::RawZip;

const std::string kExe = std::string("MZ\x90\x00 pretend executable\r\n", 24) + std::string(1000, 'x');

std::string manifestFor(int64_t size, const std::string& version = "3.2.2") {
  ordered_json j = {{"product", "Talmora Transfer"}, {"version", version}, {"size", size}, {"sha256", "ab"}};
  return j.dump();
}

// The bytes and their reader must outlive the entry, so each result keeps
// its own copy alive until the end of the test program.
Result<Pack> readPack(const std::string& bytes) {
  static std::vector<std::unique_ptr<std::pair<std::string, std::unique_ptr<MemoryReaderAt>>>> keep;
  if (keep.size() > 16) keep.erase(keep.begin());  // only the latest few entries are read later
  auto& k = *keep.emplace_back(std::make_unique<std::pair<std::string, std::unique_ptr<MemoryReaderAt>>>(bytes, nullptr));
  k.second = std::make_unique<MemoryReaderAt>(k.first);
  return ReadPack(*k.second, static_cast<int64_t>(k.first.size()));
}

std::string errorOf(const std::string& bytes) {
  auto p = readPack(bytes);
  return p.ok() ? "" : p.error().text;
}

std::string readAll(const PackEntry& e, size_t limit = 16 << 20) {
  auto r = e.open();
  if (!r) return "open error: " + r.error().text;
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    auto n = (*r)->read(buf, sizeof buf);
    if (!n) return out + "<read error: " + n.error().text + ">";
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

TEST(ReadPack, FindsTheManifestAndTheExecutableInStoredAndDeflatedArchives) {
  std::string stored = RawZip{{{"readme.txt", "hi"},
                               {"talmora-transfer.json", "\n  " + manifestFor(kExe.size()) + " \r\n"},
                               {"Talmora-Transfer.exe", kExe}}}
                           .build();
  std::string deflated = testing::deflatedPackage({{"Talmora-Transfer.exe", kExe}, {"talmora-transfer.json", manifestFor(kExe.size())}});
  for (const std::string* bytes : {&stored, &deflated}) {
    auto p = readPack(*bytes);
    ASSERT_TRUE(p.ok()) << p.error().text;
    EXPECT_EQ(p->manifest.Version, "3.2.2");
    EXPECT_EQ(p->manifest.Product, "Talmora Transfer");
    EXPECT_EQ(p->exe.name(), "Talmora-Transfer.exe");
    EXPECT_EQ(p->exe.size(), kExe.size());
    EXPECT_EQ(readAll(p->exe), kExe);
  }
}

TEST(ReadPack, WithoutBothExactlyNamedEntriesIsNotAnUpdateFile) {
  std::string m = manifestFor(kExe.size());
  std::vector<std::pair<const char*, std::vector<RawEntry>>> cases = {
      {"no manifest", {{"Talmora-Transfer.exe", kExe}}},
      {"no executable", {{"talmora-transfer.json", m}}},
      {"manifest without version", {{"talmora-transfer.json", manifestFor(kExe.size(), "")}, {"Talmora-Transfer.exe", kExe}}},
      {"manifest with null version", {{"talmora-transfer.json", R"({"version":null,"size":1046})"}, {"Talmora-Transfer.exe", kExe}}},
      {"executable in a folder", {{"talmora-transfer.json", m}, {"bin/Talmora-Transfer.exe", kExe}}},
      {"executable name in other case", {{"talmora-transfer.json", m}, {"talmora-transfer.exe", kExe}}},
      {"manifest name in other case", {{"Talmora-Transfer.json", m}, {"Talmora-Transfer.exe", kExe}}},
      {"empty archive", {}},
  };
  for (auto& [name, entries] : cases) EXPECT_EQ(errorOf(RawZip{entries}.build()), "not an update file") << name;
}

TEST(ReadPack, ExecutableSizeMustEqualTheManifestSize) {
  EXPECT_EQ(errorOf(RawZip{{{"talmora-transfer.json", manifestFor(kExe.size() - 1)}, {"Talmora-Transfer.exe", kExe}}}.build()),
            "size mismatch");
  EXPECT_EQ(errorOf(RawZip{{{"talmora-transfer.json", manifestFor(kExe.size() + 1)}, {"Talmora-Transfer.exe", kExe}}}.build()),
            "size mismatch");
  EXPECT_EQ(errorOf(RawZip{{{"talmora-transfer.json", manifestFor(-1)}, {"Talmora-Transfer.exe", ""}}}.build()),
            "size mismatch");
}

TEST(ReadPack, TheLastOfRepeatedExecutablesCounts) {
  std::string m = manifestFor(kExe.size());
  auto p = readPack(RawZip{{{"Talmora-Transfer.exe", "short"}, {"talmora-transfer.json", m}, {"Talmora-Transfer.exe", kExe}}}.build());
  ASSERT_TRUE(p.ok()) << p.error().text;
  EXPECT_EQ(readAll(p->exe), kExe);
  EXPECT_EQ(errorOf(RawZip{{{"Talmora-Transfer.exe", kExe}, {"talmora-transfer.json", m}, {"Talmora-Transfer.exe", "short"}}}.build()),
            "size mismatch");
}

TEST(ReadPack, RepeatedManifestsAreDecodedInTurnIntoOneRecord) {
  auto p = readPack(RawZip{{{"talmora-transfer.json", R"({"version":"1.0","date":"first","size":5})"},
                            {"Talmora-Transfer.exe", "12345"},
                            {"talmora-transfer.json", R"({"version":"3.2.9","url":"u"})"}}}
                        .build());
  ASSERT_TRUE(p.ok()) << p.error().text;
  EXPECT_EQ(p->manifest.Version, "3.2.9");
  EXPECT_EQ(p->manifest.Date, "first");
  EXPECT_EQ(p->manifest.URL, "u");
  EXPECT_EQ(p->manifest.Size, 5);
}

TEST(ReadPack, ReturnsTheManifestDecodingError) {
  std::string err = errorOf(RawZip{{{"talmora-transfer.json", "{\"version\":"}, {"Talmora-Transfer.exe", kExe}}}.build());
  EXPECT_EQ(err.rfind("invalid manifest JSON", 0), 0u) << err;
  err = errorOf(RawZip{{{"talmora-transfer.json", R"({"version":"3.2","size":"1046"})"}, {"Talmora-Transfer.exe", kExe}}}.build());
  EXPECT_NE(err.find("size"), std::string::npos) << err;
}

TEST(ReadPack, RefusesATwoMiBManifestWithoutReadingIt) {
  std::string huge = manifestFor(kExe.size()) + std::string(2 << 20, ' ');
  std::string stored = RawZip{{{"talmora-transfer.json", huge}, {"Talmora-Transfer.exe", kExe}}}.build();
  CountingReaderAt r(stored);
  auto p = ReadPack(r, static_cast<int64_t>(stored.size()));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().text, "manifest too large");
  EXPECT_LT(r.bytes, 200u << 10);

  std::string deflated = testing::deflatedPackage({{"talmora-transfer.json", huge}, {"Talmora-Transfer.exe", kExe}});
  EXPECT_EQ(errorOf(deflated), "manifest too large");
}

TEST(ReadPack, AcceptsAManifestOfExactlyOneMiB) {
  std::string m = manifestFor(kExe.size());
  m += std::string(kMaxManifestBytes - m.size(), ' ');
  auto p = readPack(testing::deflatedPackage({{"talmora-transfer.json", m}, {"Talmora-Transfer.exe", kExe}}));
  ASSERT_TRUE(p.ok()) << p.error().text;
  m += " ";
  EXPECT_EQ(errorOf(testing::deflatedPackage({{"talmora-transfer.json", m}, {"Talmora-Transfer.exe", kExe}})), "manifest too large");
}

TEST(ReadPack, AManifestThatInflatesPastItsDeclaredSizeIsRefusedAtThatSize) {
  // Declares little but inflates to 5 MiB: reading stops one byte past the
  // declaration, below the cap or at it.
  std::string body = manifestFor(kExe.size()) + std::string(5 << 20, ' ');
  for (uint64_t declared : {uint64_t{200}, uint64_t(kMaxManifestBytes)}) {
    RawEntry m{"talmora-transfer.json", testing::deflateRaw(body), 8};
    m.usize = declared;
    std::string bytes = RawZip{{m, {"Talmora-Transfer.exe", kExe}}}.build();
    CountingReaderAt r(bytes);
    auto p = ReadPack(r, static_cast<int64_t>(bytes.size()));
    EXPECT_LE(r.bytes, 4 * bytes.size() + (64u << 10)) << declared;
    ASSERT_FALSE(p.ok()) << declared;
    EXPECT_EQ(p.error().text, "entry longer than its declared size") << declared;
  }
}

TEST(ReadPack, EntriesWhoseDeclaredSizesLieNeverReadOutOfBounds) {
  std::string m = manifestFor(kExe.size());
  std::vector<std::pair<const char*, std::vector<RawEntry>>> cases;
  RawEntry e{"Talmora-Transfer.exe", kExe.substr(0, 10)};
  e.usize = kExe.size();  // says 1046, holds 10
  cases.push_back({"executable shorter than declared", {{"talmora-transfer.json", m}, e}});
  e = RawEntry{"Talmora-Transfer.exe", kExe};
  e.csize = 0xFFFFFFF0;  // compressed size past the end of the file
  cases.push_back({"compressed size past the end", {{"talmora-transfer.json", m}, e}});
  e = RawEntry{"Talmora-Transfer.exe", kExe + kExe};
  e.usize = kExe.size(), e.csize = kExe.size();
  cases.push_back({"executable longer than declared", {{"talmora-transfer.json", m}, e}});
  e = RawEntry{"Talmora-Transfer.exe", kExe};
  e.crc = 1234;
  cases.push_back({"wrong CRC", {{"talmora-transfer.json", m}, e}});
  RawEntry lying{"talmora-transfer.json", m + "   "};
  lying.usize = 5;
  cases.push_back({"manifest longer than declared", {lying, {"Talmora-Transfer.exe", kExe}}});
  lying = RawEntry{"talmora-transfer.json", m};
  lying.csize = 0x7FFFFFFF;
  cases.push_back({"manifest compressed size past the end", {lying, {"Talmora-Transfer.exe", kExe}}});

  for (auto& [name, entries] : cases) {
    std::string bytes = RawZip{entries}.build();
    CountingReaderAt r(bytes);
    auto p = ReadPack(r, static_cast<int64_t>(bytes.size()));
    if (p.ok()) {
      // Reading the entry is bounded and ends in an error naming the lie.
      std::string got = readAll(p->exe);
      EXPECT_NE(got.find("<read error: "), std::string::npos) << name;
      EXPECT_LE(got.size(), kExe.size() + 64) << name;
    }
    EXPECT_LE(r.bytes, 8 * bytes.size() + (64u << 10)) << name;
  }
}

TEST(ReadPack, EveryTruncationOfAPackageFailsCleanly) {
  std::string full = RawZip{{{"talmora-transfer.json", manifestFor(kExe.size())}, {"Talmora-Transfer.exe", kExe}}}.build();
  ASSERT_TRUE(readPack(full).ok());
  for (size_t n = 0; n < full.size(); ++n) {
    std::string cut = full.substr(0, n);
    auto p = readPack(cut);
    EXPECT_FALSE(p.ok()) << n;
    if (!p.ok()) {
      EXPECT_EQ(p.error().text.rfind("not an update file", 0), 0u) << n << ": " << p.error().text;
    }
  }
  // The size handed in, not the bytes behind it, bounds the archive.
  MemoryReaderAt r(full);
  EXPECT_FALSE(ReadPack(r, static_cast<int64_t>(full.size()) - 1).ok());
  EXPECT_FALSE(ReadPack(r, -5).ok());
}

TEST(ReadPack, ACentralDirectoryClaimingFarMoreEntriesThanFitIsRefused) {
  std::vector<RawEntry> entries = {{"talmora-transfer.json", manifestFor(kExe.size())}, {"Talmora-Transfer.exe", kExe}};
  struct Case {
    const char* name;
    uint64_t count;
    bool zip64;
  } cases[] = {
      {"65535 entries", 0xFFFF, false},
      {"ZIP64 with 2^32 entries", 1ull << 32, true},
      {"ZIP64 with 2^40 entries", 1ull << 40, true},
      {"ZIP64 with 2^63 entries", 1ull << 63, true},
      {"ZIP64 with all ones", ~0ull, true},
  };
  for (const auto& c : cases) {
    RawZip z{entries, c.count, c.zip64};
    std::string bytes = z.build();
    CountingReaderAt r(bytes);
    auto p = ReadPack(r, static_cast<int64_t>(bytes.size()));
    ASSERT_FALSE(p.ok()) << c.name;
    EXPECT_EQ(p.error().text.rfind("not an update file: ", 0), 0u) << c.name << ": " << p.error().text;
    EXPECT_LE(r.bytes, 4 * bytes.size() + (64u << 10)) << c.name;
  }
  // The same archive with honest counts, as ZIP64 too, still reads.
  EXPECT_TRUE(readPack(RawZip{entries, std::nullopt, true}.build()).ok());
}

TEST(ReadPack, NamesTheArchiveReadersErrorForNonArchives) {
  const std::string cases[] = {"", "hello", std::string(100'000, 'A'), "PK\x05\x06"};
  for (const auto& c : cases) {
    std::string err = errorOf(c);
    EXPECT_EQ(err.rfind("not an update file: ", 0), 0u) << err;
    EXPECT_GT(err.size(), std::string("not an update file: ").size());
  }
}

class BrokenReaderAt final : public ReaderAt {
 public:
  Result<size_t> readAt(char*, size_t, int64_t) override { return Error{"device gone", "", 5}; }
};

TEST(ReadPack, AFailingReaderIsNotAnUpdateFile) {
  BrokenReaderAt r;
  auto p = ReadPack(r, 4096);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().text.rfind("not an update file: ", 0), 0u) << p.error().text;
}

TEST(ReadPack, TheEntryStaysReadableAfterThePackIsMoved) {
  std::string bytes = RawZip{{{"talmora-transfer.json", manifestFor(kExe.size())}, {"Talmora-Transfer.exe", kExe}}}.build();
  MemoryReaderAt r(bytes);
  PackEntry e;
  {
    auto p = ReadPack(r, static_cast<int64_t>(bytes.size()));
    ASSERT_TRUE(p.ok());
    e = p->exe;
  }
  EXPECT_EQ(readAll(e), kExe);
  EXPECT_FALSE(PackEntry{}.open().ok());
}

}  // namespace
}  // namespace talmora::updfmt
