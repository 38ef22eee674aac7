// The companion's file pieces: names from the PC confined beneath the
// download folder, numbered free names, reference IDs, and an offer of
// hostile names refused line by line with nothing written anywhere.
#include <gtest/gtest.h>

#include <filesystem>

#include "talmora/companion/names.h"
#include "talmora/companion/offers.h"
#include "talmora/testing/temp_dir.h"

namespace talmora::companion {
namespace {

TEST(CompanionNames, AreCleanedOrRefused) {
  struct Case {
    std::string in;
    std::string out;  // "" when refused
  };
  const Case cases[] = {
      {"a.txt", "a.txt"},
      {"Photos/a.jpg", "Photos/a.jpg"},
      {"Photos//./a.jpg", "Photos/a.jpg"},
      {"Photos/", "Photos"},
      {"...", "..."},
      {"a..b", "a..b"},
      {"", ""},
      {".", ""},
      {"./", ""},
      {"..", ""},
      {"../escape", ""},
      {"a/../../escape", ""},
      {"a/..", ""},
      {"/etc/x", ""},
      {std::string("a\0b", 3), ""},
      {"a\nb", ""},
      {"a\\..\\b", ""},
      {std::string(256, 'x'), ""},
      {std::string(255, 'x'), std::string(255, 'x')},
  };
  for (const Case& c : cases) {
    auto r = confineName(c.in);
    if (c.out.empty()) {
      EXPECT_FALSE(r) << "accepted: " << c.in;
      if (!r) {
        EXPECT_FALSE(r.error().text.empty());
      }
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().text;
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
}

TEST(CompanionNames, NumberedNamesKeepTheExtensionAndTheFolder) {
  EXPECT_EQ(numberedName("a.txt", 1), "a.txt");
  EXPECT_EQ(numberedName("a.txt", 2), "a (2).txt");
  EXPECT_EQ(numberedName("dir.d/a", 3), "dir.d/a (3)");
  EXPECT_EQ(numberedName(".profile", 2), ".profile (2)");
  EXPECT_EQ(numberedName("P/x.tar.gz", 2), "P/x.tar (2).gz");
}

TEST(CompanionNames, ReferenceIdsAre24LowerHexDigits) {
  EXPECT_TRUE(validRefId("0123456789abcdef01234567"));
  EXPECT_FALSE(validRefId("0123456789ABCDEF01234567"));
  EXPECT_FALSE(validRefId("0123456789abcdef0123456"));
  EXPECT_FALSE(validRefId("../../../../../../etc/x/a"));
}

TEST(CompanionOffers, HostileNamesAreRefusedWithALineEachAndNothingIsWritten) {
  TempFolder tmp;
  const std::filesystem::path dir = tmp / "dl";
  std::filesystem::create_directories(dir);
  std::vector<std::string> said;
  std::mutex mu;
  {
    OfferAgent agent(Env::posix(), OfferOptions{dir, "127.0.0.2", "482193", 0, [&](const std::string& l) {
                                                  std::lock_guard lk(mu);
                                                  said.push_back(l);
                                                }});
    // No web port is known: a name that passed would say so instead.
    desk::FileOffer o;
    o.serial = 4;
    o.to = "mac";
    const std::string ref = "0123456789abcdef01234567";
    for (std::string n : {std::string("../escape"), std::string("/etc/x"), std::string("a\0b", 3)}) {
      o.files.push_back({n, 10});
      o.refs.push_back(ref);
    }
    o.files.push_back({"fine.txt", 1});
    o.refs.push_back("../../x");
    agent.OnOffer(o);
    // References and files that do not pair up: the offer as a whole.
    desk::FileOffer lopsided = o;
    lopsided.refs.pop_back();
    agent.OnOffer(lopsided);
    agent.waitIdle();
  }
  ASSERT_EQ(said.size(), 5u);
  EXPECT_NE(said[0].find("\"../escape\""), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("climbs out"), std::string::npos) << said[0];
  EXPECT_NE(said[1].find("absolute"), std::string::npos) << said[1];
  EXPECT_NE(said[2].find("\"a?b\""), std::string::npos) << said[2];
  EXPECT_NE(said[2].find("NUL"), std::string::npos) << said[2];
  EXPECT_NE(said[3].find("reference"), std::string::npos) << said[3];
  EXPECT_NE(said[4].find("4 files but 3 references"), std::string::npos) << said[4];
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_FALSE(std::filesystem::exists(tmp / "escape"));
}

}  // namespace
}  // namespace talmora::companion
