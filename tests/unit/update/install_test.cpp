// Installing: from a package file, and the swap of the running executable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "talmora/update/updater.h"
#include "update_fixture.h"
#include "zip_fixture.h"

namespace talmora::update::testing {
namespace {

using updfmt::testing::RawEntry;
using updfmt::testing::RawZip;

struct UpdateInstall : UpdateFixture {
  std::string packOf(const updfmt::Manifest& m, const std::string& exeBytes,
                     std::optional<uint64_t> declared = std::nullopt) {
    RawZip z;
    z.entries.push_back({"talmora-transfer.json", manifestText(m)});
    RawEntry e{"Talmora-Transfer.exe", exeBytes};
    e.usize = declared;
    e.csize = std::nullopt;
    z.entries.push_back(e);
    return z.build();
  }
  bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }
  // The staging folder holds nothing but what `names` lists.
  std::vector<std::string> stagingFiles(Updater& u) {
    std::vector<std::string> out;
    for (const char* n : {"incoming.tmupdate", "Talmora-Transfer-3.2.2", "Talmora-Transfer-3.2.2.part",
                          "Talmora-Transfer-3.2.1", "Talmora-Transfer-3.2.1.part"}) {
      if (exists(u.updDir() + "/" + n)) out.push_back(n);
    }
    return out;
  }
};

TEST_F(UpdateInstall, PackageOfANewerVersionIsStagedWithoutACheck) {
  Updater u(env, options("http://127.0.0.2:1/none.json"));
  std::string pack = packOf(signedRelease("3.2.2"), exe);
  updfmt::MemoryReader r(pack);
  Result<updfmt::Manifest> m = u.updFromFile(r);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->Version, "3.2.2");
  UpdState st = u.updSnapshot();
  EXPECT_EQ(st.Phase, "ready");
  EXPECT_EQ(st.Done, static_cast<int64_t>(exe.size()));
  EXPECT_EQ(st.Checked, 0);
  EXPECT_EQ(readBytes(st.Staged), exe);
  EXPECT_EQ(stagingFiles(u), (std::vector<std::string>{"Talmora-Transfer-3.2.2"}));
  // The state file names it, so a restart finds it ready.
  Updater again(env, options("http://127.0.0.2:1/none.json"));
  EXPECT_EQ(again.updSnapshot().Phase, "ready");
}

TEST_F(UpdateInstall, PackageMadeByTheReleaseToolInstalls) {
  const std::string tool = TEST_UPDATE_TOOL;
  writeBytes(tmp.file("talmora-transfer.json"), manifestText(signedRelease("3.3")));
  writeBytes(tmp.file("exe"), exe);
  ASSERT_TRUE(updfmt::testing::run("'" + tool + "' pack '" + tmp.file("talmora-transfer.json") + "' '" +
                                   tmp.file("exe") + "' '" + tmp.file("p.zip") + "' >/dev/null"));
  Updater u(env, options("http://127.0.0.2:1/none.json"));
  std::string pack = readBytes(tmp.file("p.zip"));
  updfmt::MemoryReader r(pack);
  Result<updfmt::Manifest> m = u.updFromFile(r);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(u.updSnapshot().Staged, u.stagedName("3.3"));
}

TEST_F(UpdateInstall, HostilePackagesAreRefusedAndLeaveNothingBehind) {
  OpenSslKey other(tmp, "other");
  ASSERT_TRUE(other.ok());
  updfmt::Manifest foreign = release("3.2.2");
  foreign.Sig = other.sign(updfmt::Signed(foreign));
  updfmt::Manifest product = release("3.2.2");
  product.Product = "Other Product";
  product.Sig = key.sign(updfmt::Signed(product));
  updfmt::Manifest wrongHash = release("3.2.2");
  wrongHash.SHA256 = hexSHA256("x");
  wrongHash.Sig = key.sign(updfmt::Signed(wrongHash));

  struct Case {
    const char* name;
    std::string pack;
    std::string error;
    int64_t limit = 0;  // 0: the default bound
    bool keyless = false;  // a build without a verification key
  };
  const std::string good = packOf(signedRelease("3.2.2"), exe);
  const std::vector<Case> cases = {
      {"another key", packOf(foreign, exe), "upd_sig: signature mismatch"},
      {"another product", packOf(product, exe), "upd_sig: bad manifest"},
      {"the running version", packOf(signedRelease("3.2.1"), exe), "upd_old: 3.2.1"},
      {"an older version", packOf(signedRelease("3.1.9"), exe), "upd_old: 3.1.9"},
      {"fingerprint differs", packOf(wrongHash, exe), "upd_bad: checksum mismatch"},
      // The header claims the manifest's size; the entry holds one byte more.
      {"entry longer than declared", packOf(signedRelease("3.2.2"), exe + "!", exe.size()), ""},
      {"size differs", packOf(signedRelease("3.2.2"), exe + "!"), "upd_file: size mismatch"},
      {"not a zip", "hello", ""},
      {"over the bound", good, "", static_cast<int64_t>(good.size()) - 1},
      {"a build without a key", good, "upd_sig: bad public key", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    UpdaterOptions o = options("http://127.0.0.2:1/none.json");
    o.dataDir = data.path();
    if (c.limit) o.packLimit = c.limit;
    if (c.keyless) o.pubkey = "";
    Updater u(env, o);
    updfmt::MemoryReader r(c.pack);
    Result<updfmt::Manifest> m = u.updFromFile(r);
    ASSERT_FALSE(m);
    if (!c.error.empty()) {
      EXPECT_EQ(m.error().text, c.error);
    } else {
      const error code = updCode(m.error());
      EXPECT_TRUE(code == error::file || code == error::bad) << m.error().text;
    }
    UpdState st = u.updSnapshot();
    EXPECT_EQ(st.Phase, "idle");
    EXPECT_FALSE(st.Latest);
    EXPECT_EQ(stagingFiles(u), std::vector<std::string>{});
  }
}

TEST_F(UpdateInstall, FullDiskWhileTakingThePackageInLeavesNothingBehind) {
  std::string pack = packOf(signedRelease("3.2.2"), exe);
  struct Case {
    const char* name;
    int64_t room;  // bytes the disk still takes
  };
  for (const Case& c : std::vector<Case>{{"the package", 1000}, {"the executable", static_cast<int64_t>(pack.size()) + 1000}}) {
    SCOPED_TRACE(c.name);
    TempDir data;
    UpdaterOptions o = options("http://127.0.0.2:1/none.json");
    o.dataDir = data.path();
    Updater u(env, o);
    env.diskFullAfter(c.room);
    updfmt::MemoryReader r(pack);
    Result<updfmt::Manifest> m = u.updFromFile(r);
    env.clearRules();
    ASSERT_FALSE(m);
    EXPECT_EQ(updCode(m.error()), error::disk) << m.error().text;
    EXPECT_NE(m.error().text.find("No space left on device"), std::string::npos) << m.error().text;
    EXPECT_EQ(u.updSnapshot().Phase, "idle");
    EXPECT_EQ(stagingFiles(u), std::vector<std::string>{});
  }
}

struct UpdateSwap : UpdateFixture {
  std::string exePath;
  std::string oldProgram = "old program";
  std::unique_ptr<Updater> u;

  void make(UpdaterOptions o) {
    exePath = o.exePath;
    ASSERT_TRUE(updfmt::testing::run("mkdir -p '" + tmp.file("app") + "'"));
    writeBytes(exePath, oldProgram);
    ::unlink((exePath + ".old").c_str());
    u = std::make_unique<Updater>(env, o);
    std::string pack;
    {
      RawZip z;
      z.entries.push_back({"talmora-transfer.json", manifestText(signedRelease("3.2.2"))});
      z.entries.push_back({"Talmora-Transfer.exe", exe});
      pack = z.build();
    }
    updfmt::MemoryReader r(pack);
    ASSERT_TRUE(u->updFromFile(r));
  }
  bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }
  // The calls of one kind that touched the program's folder, in order.
  std::vector<std::string> inApp(FaultEnv::Op op) {
    std::vector<std::string> out;
    for (const std::string& p : env.paths(op))
      if (p.find(tmp.file("app/")) != std::string::npos) out.push_back(p);
    return out;
  }
};

TEST_F(UpdateSwap, NewProgramTakesTheNameAndTheOldOneIsKept) {
  UpdaterOptions o = options("http://127.0.0.2:1/none.json");
  make(o);
  Result<std::string> path = u->updSwap();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, exePath);
  EXPECT_EQ(readBytes(exePath), exe);
  EXPECT_EQ(fileMode(exePath), 0755u);
  EXPECT_EQ(readBytes(exePath + ".old"), oldProgram);
  EXPECT_FALSE(exists(tmp.file("app/.Talmora-Transfer-new")));
  // Crash safety: the old program gets its second name by a link, and the
  // one rename replaces the program's name in one step, so that name holds a
  // whole program at every moment.
  EXPECT_EQ(inApp(FaultEnv::Op::hardLink), std::vector<std::string>{exePath + " -> " + exePath + ".old"});
  EXPECT_EQ(inApp(FaultEnv::Op::rename),
            std::vector<std::string>{tmp.file("app/.Talmora-Transfer-new") + " -> " + exePath});
  std::lock_guard lk(logMu);
  EXPECT_EQ(logLines.back(), "update: 3.2.1 → 3.2.2 installed at " + exePath);
}

TEST_F(UpdateSwap, WithoutHardLinksTheOldProgramIsMovedAside) {
  env.add({FaultEnv::Op::hardLink, EPERM, 1, FaultEnv::kForever});
  UpdaterOptions o = options("http://127.0.0.2:1/none.json");
  make(o);
  Result<std::string> path = u->updSwap();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(readBytes(exePath), exe);
  EXPECT_EQ(readBytes(exePath + ".old"), oldProgram);
  EXPECT_EQ(inApp(FaultEnv::Op::rename),
            (std::vector<std::string>{exePath + " -> " + exePath + ".old",
                                      tmp.file("app/.Talmora-Transfer-new") + " -> " + exePath}));
}

TEST_F(UpdateSwap, SymbolicLinkToTheProgramIsFollowed) {
  UpdaterOptions o = options("http://127.0.0.2:1/none.json");
  make(o);
  ASSERT_EQ(::symlink(exePath.c_str(), tmp.file("link").c_str()), 0);
  o.exePath = tmp.file("link");
  Updater viaLink(env, o);
  Result<std::string> path = viaLink.updSwap();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, exePath);
  EXPECT_EQ(readBytes(tmp.file("link")), exe);
}

TEST_F(UpdateSwap, FailuresLeaveTheOldProgramInPlace) {
  using Op = FaultEnv::Op;
  struct Case {
    const char* name;
    std::vector<FaultEnv::Rule> rules;
  };
  const FaultEnv::Rule noLinks{Op::hardLink, EXDEV, 1, FaultEnv::kForever};
  const FaultEnv::Rule newCannotTakeTheName{Op::rename, EACCES, 1, FaultEnv::kForever, ".Talmora-Transfer-new"};
  const std::vector<Case> cases = {
      {"second rename fails, with hard links", {newCannotTakeTheName}},
      {"second rename fails, without hard links", {noLinks, newCannotTakeTheName}},
      {"no hard link and the old program cannot move aside",
       {noLinks, {Op::rename, EACCES, 1, FaultEnv::kForever, "talmora-transfer.old"}}},
      {"the copy cannot be made", {{Op::open, EACCES, 1, FaultEnv::kForever, ".Talmora-Transfer-new"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.clearRules();
    UpdaterOptions o = options("http://127.0.0.2:1/none.json");
    make(o);
    for (const FaultEnv::Rule& r : c.rules) env.add(r);
    Result<std::string> path = u->updSwap();
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text, "upd_perm: " + tmp.file("app"));
    EXPECT_EQ(readBytes(exePath), oldProgram);
    EXPECT_FALSE(exists(exePath + ".old"));
    EXPECT_FALSE(exists(tmp.file("app/.Talmora-Transfer-new")));
    // The staged update stays for another try.
    EXPECT_EQ(readBytes(u->updSnapshot().Staged), exe);
  }
}

TEST_F(UpdateSwap, NeedsAVerifiedStagedFile) {
  UpdaterOptions o = options("http://127.0.0.2:1/none.json");
  {
    Updater fresh(env, o);
    Result<std::string> r = fresh.updSwap();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "upd_notready");
  }
  make(o);
  writeBytes(u->updSnapshot().Staged, "tampered");
  Result<std::string> r = u->updSwap();
  ASSERT_FALSE(r);
  EXPECT_EQ(updCode(r.error()), error::bad);
  EXPECT_EQ(readBytes(exePath), oldProgram);
  EXPECT_FALSE(exists(exePath + ".old"));
}

}  // namespace
}  // namespace talmora::update::testing
