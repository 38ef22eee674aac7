#include "talmora/updfmt/signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "talmora/updfmt/build_key.h"
#include "talmora/updfmt/manifest.h"
#include "test_support.h"

namespace talmora::updfmt {
namespace {

using testing::OpenSslKey;
using testing::TempDir;

constexpr const char* kSha = "0f67a61d33536a74ab3e545d4e2928a153dfa4de13a87c40ee628d6cc5382d9d";

Manifest sample() {
  return Manifest{"Talmora Transfer", "3.2.2", "https://example.invalid/u/Talmora-Transfer.exe", 300000, kSha,
                  "2026-12-18", "Исправления\nи улучшения", "Fixes\r\nand  improvements ", ""};
}

// The signed text written out by hand, independently of Signed().
std::string handText(const Manifest& m, const std::string& sha) {
  return "talmora-update-v1\n" + m.Product + "\n" + m.Version + "\n" + m.URL + "\n" + std::to_string(m.Size) + "\n" +
         sha + "\n" + m.Date + "\n" + m.NotesRU + "\n" + m.NotesEN;
}

class Signature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    key_ = new OpenSslKey(*dir_);
    other_ = new OpenSslKey(*dir_, "other");
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(key_->ok() && other_->ok()) << "openssl could not make Ed25519 keys"; }

  // m signed over the hand-written text (fingerprint lower-cased by hand).
  static Manifest signedByOpenSsl(Manifest m) {
    std::string sha = m.SHA256;
    for (char& c : sha) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m.Sig = key_->sign(handText(m, sha));
    EXPECT_FALSE(m.Sig.empty());
    return m;
  }
  static std::string verify(const Manifest& m, const std::string& key) {
    Status st = Verify(m, key);
    return st ? "" : st.error().text;
  }

  static TempDir* dir_;
  static OpenSslKey* key_;
  static OpenSslKey* other_;
};
TempDir* Signature::dir_ = nullptr;
OpenSslKey* Signature::key_ = nullptr;
OpenSslKey* Signature::other_ = nullptr;

TEST(SignedText, IsNineLinesJoinedByLineFeedsWithoutAFinalOne) {
  Manifest m{"P", "v1.2", "u", 7, "AbC", "d", "r1\nr2", "e", "ignored"};
  EXPECT_EQ(Signed(m), std::string("talmora-update-v1\nP\nv1.2\nu\n7\nabc\nd\nr1\nr2\ne"));
  EXPECT_EQ(Signed(Manifest{}), std::string("talmora-update-v1\n\n\n\n0\n\n\n\n"));
  m.Size = -12;
  EXPECT_NE(Signed(m).find("\n-12\n"), std::string::npos);
}

TEST(SignedText, IsTheSameForUpperAndLowerCaseFingerprints) {
  Manifest lower = sample();
  Manifest upper = sample();
  for (char& c : upper.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(lower.SHA256, upper.SHA256);
  EXPECT_EQ(Signed(lower), Signed(upper));
}

TEST_F(Signature, AcceptsAManifestSignedIndependentlyWithLineBreaksInTheNotes) {
  EXPECT_EQ(verify(signedByOpenSsl(sample()), key_->publicB64()), "");
}

TEST_F(Signature, UpperCaseFingerprintVerifiesWithTheSignatureOverLowerCase) {
  Manifest m = signedByOpenSsl(sample());
  for (char& c : m.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(verify(m, key_->publicB64()), "");
}

TEST_F(Signature, ChangingAnySignedFieldGivesSignatureMismatch) {
  const Manifest good = signedByOpenSsl(sample());
  std::vector<std::pair<const char*, std::function<void(Manifest&)>>> changes = {
      {"product", [](Manifest& m) { m.Product += " "; }},
      {"version", [](Manifest& m) { m.Version = "3.2.3"; }},
      {"url", [](Manifest& m) { m.URL += "x"; }},
      {"size+1", [](Manifest& m) { m.Size += 1; }},
      {"sha256", [](Manifest& m) { m.SHA256[0] = '1'; }},
      {"date", [](Manifest& m) { m.Date = "2026-12-19"; }},
      {"notesRu", [](Manifest& m) { m.NotesRU = "Исправления\r\nи улучшения"; }},
      {"notesEn", [](Manifest& m) { m.NotesEN.pop_back(); }},
      {"notes swapped line", [](Manifest& m) { std::swap(m.NotesRU, m.NotesEN); }},
  };
  for (auto& [name, change] : changes) {
    Manifest m = good;
    change(m);
    EXPECT_EQ(verify(m, key_->publicB64()), "signature mismatch") << name;
  }
  EXPECT_EQ(verify(good, other_->publicB64()), "signature mismatch");
}

TEST_F(Signature, SignedManifestsBreakingTheAcceptanceRulesAreBadManifests) {
  std::vector<std::pair<const char*, std::function<void(Manifest&)>>> cases = {
      {"lower-case product", [](Manifest& m) { m.Product = "talmora transfer"; }},
      {"unparsable version", [](Manifest& m) { m.Version = "3"; }},
      {"capital V", [](Manifest& m) { m.Version = "V3.2.2"; }},
      {"zero size", [](Manifest& m) { m.Size = 0; }},
      {"negative size", [](Manifest& m) { m.Size = -1; }},
      {"63-digit fingerprint", [](Manifest& m) { m.SHA256.pop_back(); }},
  };
  for (auto& [name, change] : cases) {
    Manifest m = sample();
    change(m);
    EXPECT_EQ(verify(signedByOpenSsl(m), key_->publicB64()), "bad manifest") << name;
  }
  // Only the length is checked here; the digits meet the real file later.
  Manifest m = sample();
  m.SHA256 = std::string(64, 'z');
  EXPECT_EQ(verify(signedByOpenSsl(m), key_->publicB64()), "");
}

TEST_F(Signature, KeyTextIsTrimmedButSignatureTextIsNot) {
  const Manifest good = signedByOpenSsl(sample());
  EXPECT_EQ(verify(good, key_->publicB64() + "\n"), "");
  EXPECT_EQ(verify(good, "  \t" + key_->publicB64() + "\r\n"), "");
  Manifest m = good;
  m.Sig += "\n";
  EXPECT_EQ(verify(m, key_->publicB64()), "no signature");
  m = good;
  m.Sig = " " + m.Sig;
  EXPECT_EQ(verify(m, key_->publicB64()), "no signature");
}

TEST_F(Signature, MalformedKeysAndSignaturesAreNamed) {
  const Manifest good = signedByOpenSsl(sample());
  std::string key = key_->publicB64();
  const char* badKeys[] = {"", "not base64!", "AAAA", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",
                           "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
  for (const char* k : badKeys) EXPECT_EQ(verify(good, k), "bad public key") << k;
  EXPECT_EQ(verify(good, key.substr(0, 43)), "bad public key");

  std::string rawSig = *base64Decode(good.Sig);
  std::vector<std::string> badSigs = {"", "@@@@", base64Encode(rawSig.substr(0, 63)), base64Encode(rawSig + "x"),
                                      good.Sig.substr(0, 86)};
  for (const auto& s : badSigs) {
    Manifest m = good;
    m.Sig = s;
    EXPECT_EQ(verify(m, key), "no signature") << s;
  }
  // 64 bytes that are no valid signature at all.
  Manifest m = good;
  m.Sig = base64Encode(std::string(64, '\xff'));
  EXPECT_EQ(verify(m, key), "signature mismatch");
}

TEST_F(Signature, ChecksRunInTheirFixedOrder) {
  Manifest bad = sample();
  bad.Product = "talmora transfer";
  bad.Sig = "";
  EXPECT_EQ(verify(bad, "garbage"), "bad public key");
  EXPECT_EQ(verify(bad, key_->publicB64()), "no signature");
  Manifest unsignedBad = signedByOpenSsl(bad);
  EXPECT_EQ(verify(unsignedBad, other_->publicB64()), "signature mismatch");
  EXPECT_EQ(verify(unsignedBad, key_->publicB64()), "bad manifest");
}

TEST(BuiltinKey, IsEmptyOrAKeyText) {
  std::string_view k = builtinPubkey();
  if (k.empty()) {
    EXPECT_EQ(Verify(Manifest{}, k).error().text, "bad public key");
  } else {
    ASSERT_EQ(k.size(), 44u);
    auto raw = base64Decode(k);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->size(), 32u);
  }
}

}  // namespace
}  // namespace talmora::updfmt
