#include "talmora/platform/sendto.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "stub_programs.h"
#include "talmora/testing/fault_env.h"
#include "talmora/util/fs.h"

#ifdef TALMORA_HAVE_GLIB
#include <glib.h>
#endif

namespace talmora::platform {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Runs a program with the system's PATH and its output kept.
Result<ProgramOutput> runTool(const Argv& argv) { return Env::posix().runOutput(argv, 1 << 16); }

// Paths that a file manager may hand over: every character that quoting,
// GLib's shell parser or Nemo's tokens could take for their own.
Argv awkwardPaths(const std::string& dir) {
  return {dir + "/picked files/holiday photo.jpg",
          dir + "/say \"cheese\".png",
          dir + "/it's mine.txt",
          dir + "/$HOME and ${PATH}.txt",
          dir + "/`touch pwned` $(id).txt",
          dir + "/back\\slash\\\" and a trailing one\\",
          dir + "/Отчёт за март 📄.pdf",
          dir + "/100%F done %% #1\ttab",
          dir + "/new\nline"};
}

class SendToTest : public ::testing::Test {
 protected:
  TempFolder dir;
  std::string dataHome, exe, log;

  void SetUp() override {
    dataHome = dir / "data home";
    // Every character that a desktop entry, a shell or a "%" code could
    // take for its own.
    const std::string folder = dir / "it's 100% \"odd\" $HOME `x` \\ here";
    fs::create_directories(folder);
    exe = folder + "/talmora-transfer";
    log = dir / "log";
    ::setenv("STUB_LOG", log.c_str(), 1);
    StubPrograms::write(exe, "exit 0");
  }
  void TearDown() override { ::unsetenv("STUB_LOG"); }

  std::string read(std::string_view rel) { return readFile(Env::posix(), dataHome + "/" + std::string(rel)).value(); }

  // The program's recorded calls, once `n` have arrived: GLib starts a
  // program without waiting for it.
  std::vector<Argv> programCalls(size_t n) {
    auto calls = StubPrograms::parseLog(log);
    for (int i = 0; i < 1000 && calls.size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      calls = StubPrograms::parseLog(log);
    }
    return calls;
  }
};

TEST_F(SendToTest, NamesFollowTheLanguage) {
  EXPECT_EQ(sendToEntryFor("en").name, "Talmora Transfer to Mac");
  EXPECT_EQ(sendToEntryFor("en").description, "Show files on the Mac via Talmora Transfer");
  EXPECT_EQ(sendToEntryFor("ru").name, "Talmora Transfer на Mac");
  EXPECT_EQ(sendToEntryFor("ru").description, "Показать файлы на Mac через Talmora Transfer");
  EXPECT_EQ(sendToEntryFor("de").name, "Talmora Transfer to Mac");
}

TEST_F(SendToTest, QuotingFollowsTheDesktopEntryAndShellRules) {
  struct Case {
    std::string_view in, exec, string, shell;
  } cases[] = {
      {"/usr/bin/x", "\"/usr/bin/x\"", "/usr/bin/x", "'/usr/bin/x'"},
      {"/a b/it's", "\"/a b/it's\"", "/a b/it's", "'/a b/it'\\''s'"},
      {"/100%", "\"/100%%\"", "/100%", "'/100%'"},
      {"/\"q\"$v`c`\\", "\"/\\\"q\\\"\\$v\\`c\\`\\\\\"", "/\"q\"$v`c`\\\\", "'/\"q\"$v`c`\\'"},
      {" lead\ttab\nline", "\" lead\ttab\nline\"", "\\slead\\ttab\\nline", "' lead\ttab\nline'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktopExecArg(c.in), c.exec) << c.in;
    EXPECT_EQ(desktopString(c.in), c.string) << c.in;
    EXPECT_EQ(shellQuote(c.in), c.shell) << c.in;
  }
}

TEST_F(SendToTest, EveryEntryStartsTheProgramWithTheChosenFiles) {
  ASSERT_TRUE(addSendTo(Env::posix(), dataHome, exe, sendToEntryFor("en")));
  Argv chosen = {dir / "a file.txt", dir / "it's 50% done"};
  for (const std::string& p : awkwardPaths(dir / "chosen")) chosen.push_back(p);
  auto with = [&](Argv head) {
    head.insert(head.end(), chosen.begin(), chosen.end());
    return head;
  };

  // The desktop entry and Dolphin's menu, read by desktop-file-validate and
  // started by GLib the way a desktop starts them.
  const std::string launcher = dataHome + "/" + std::string(kSendToDesktop);
  const std::string menu = dataHome + "/" + std::string(kSendToServiceMenu);
  for (const std::string& entry : {launcher, menu}) {
    auto v = runTool({"desktop-file-validate", entry});
    ASSERT_TRUE(v) << "desktop-file-validate is missing";
    EXPECT_TRUE(v->status.ok()) << entry << "\n" << v->out;
  }
  const std::string text = read(kSendToDesktop);
  EXPECT_NE(text.find("Name=Talmora Transfer to Mac\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Comment=Show files on the Mac via Talmora Transfer\n"), std::string::npos) << text;
  auto launched = runTool(with({"gio", "launch", launcher}));
  ASSERT_TRUE(launched) << "gio is missing";
  ASSERT_TRUE(launched->status.ok()) << launched->out;

  // Dolphin's Exec is the same line; GLib starts it from an entry of its own.
  const std::string menuText = read(kSendToServiceMenu);
  const size_t exec = menuText.find("Exec=");
  ASSERT_NE(exec, std::string::npos);
  const std::string copy = dir / "menu-exec.desktop";
  ASSERT_TRUE(writeFileInPlace(Env::posix(), copy,
                               "[Desktop Entry]\nType=Application\nName=x\n" + menuText.substr(exec)));
  auto fromMenu = runTool(with({"gio", "launch", copy}));
  ASSERT_TRUE(fromMenu);
  ASSERT_TRUE(fromMenu->status.ok()) << fromMenu->out;

  // Nautilus runs its script, and Nemo the script beside its action, with
  // the files as arguments.
  const std::string script = dataHome + "/" + std::string(kSendToScripts) + "/Talmora Transfer to Mac";
  const std::string nemoScript = dataHome + "/" + std::string(kSendToNemoScript);
  for (const std::string& s : {script, nemoScript}) {
    EXPECT_EQ(Env::posix().stat(s)->mode, 0755u) << s;
    auto r = Env::posix().run(with({s}));
    ASSERT_TRUE(r) << s;
    EXPECT_TRUE(r->ok()) << s;
  }
  // The data home holds a space, so the action names the script by its
  // whole path, quoted for GLib's parser.
  const std::string nemoExec = "\nExec=\"" + nemoScript + "\" %F\nQuote=double\n";
  EXPECT_NE(read(kSendToNemoAction).find(nemoExec), std::string::npos) << read(kSendToNemoAction);

  const Argv want = with({"talmora-transfer"});
  EXPECT_EQ(programCalls(4), (std::vector<Argv>{want, want, want, want}));
}

#ifdef TALMORA_HAVE_GLIB
// What Nemo runs for an action and chosen files: the action read as a key
// file, a "<...>" Exec stripped, %F replaced by the paths each between the
// quotes Quote= names (inside double quotes with '"' and '\' escaped, inside
// single quotes with ' written '\'', otherwise as they are), "%%" by "%",
// the actions folder put in front of a stripped Exec, and the line split by
// g_shell_parse_argv. nullopt when GLib refuses the file or the line.
std::optional<Argv> nemoArgv(const std::string& actionFile, const Argv& chosen, const char* quoteOverride = nullptr) {
  GKeyFile* kf = g_key_file_new();
  std::optional<Argv> out;
  if (g_key_file_load_from_file(kf, actionFile.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* rawExec = g_key_file_get_string(kf, "Nemo Action", "Exec", nullptr);
    gchar* rawQuote = g_key_file_get_string(kf, "Nemo Action", "Quote", nullptr);
    std::string exec = rawExec ? rawExec : "";
    const std::string quoteType = quoteOverride ? quoteOverride : rawQuote ? rawQuote : "";
    g_free(rawExec);
    g_free(rawQuote);
    const bool inFolder = exec.size() >= 2 && exec.front() == '<' && exec.back() == '>';
    if (inFolder) exec = exec.substr(1, exec.size() - 2);
    const std::string q = quoteType == "double" ? "\"" : quoteType == "single" ? "'" : quoteType == "backtick" ? "`" : "";
    std::string line;
    for (size_t i = 0; i < exec.size(); ++i) {
      if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == 'F') {
        for (size_t k = 0; k < chosen.size(); ++k) {
          line += (k ? " " : "") + q;
          for (char c : chosen[k]) {
            if (quoteType == "double" && (c == '"' || c == '\\')) line += '\\';
            if (quoteType == "single" && c == '\'') line += "'\\'";
            line += c;
          }
          line += q;
        }
        ++i;
      } else if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        line += '%';
        ++i;
      } else {
        line += exec[i];
      }
    }
    if (inFolder) line = fs::path(actionFile).parent_path().string() + "/" + line;
    gint argc = 0;
    gchar** argv = nullptr;
    if (g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) {
      out = Argv(argv, argv + argc);
      g_strfreev(argv);
    }
  }
  g_key_file_free(kf);
  return out;
}

TEST_F(SendToTest, NemoHandsEachChosenPathOverWhole) {
  const Argv chosen = awkwardPaths(dir / "chosen");
  // The fixture's data home holds a space; a plain one is named by "<...>".
  for (const std::string& home : {dataHome, std::string(dir / "plain-home"), std::string(dir / "it's \"100%\" \\ odd")}) {
    ASSERT_TRUE(addSendTo(Env::posix(), home, exe, sendToEntryFor("en")));
    const std::string action = home + "/" + std::string(kSendToNemoAction);
    const std::string script = home + "/" + std::string(kSendToNemoScript);
    auto argv = nemoArgv(action, chosen);
    ASSERT_TRUE(argv) << readFile(Env::posix(), action).value();
    Argv want = {script};
    want.insert(want.end(), chosen.begin(), chosen.end());
    EXPECT_EQ(*argv, want) << readFile(Env::posix(), action).value();
  }
  // The model is Nemo's: without quotes the first path splits at its spaces.
  auto bare = nemoArgv(dataHome + "/" + std::string(kSendToNemoAction), {chosen[0]}, "none");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->size(), 4u) << "the script and three pieces";

  // And the script the action names starts the program with them.
  const std::string action = dataHome + "/" + std::string(kSendToNemoAction);
  auto argv = nemoArgv(action, chosen);
  ASSERT_TRUE(argv);
  auto r = Env::posix().run(*argv);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  Argv want = {"talmora-transfer"};
  want.insert(want.end(), chosen.begin(), chosen.end());
  EXPECT_EQ(programCalls(1), std::vector<Argv>{want});
}
#endif

TEST_F(SendToTest, ALanguageChangeReplacesTheOtherLanguagesItems) {
  ASSERT_TRUE(addSendTo(Env::posix(), dataHome, exe, sendToEntryFor("en")));
  ASSERT_TRUE(addSendTo(Env::posix(), dataHome, exe, sendToEntryFor("ru")));
  const std::string scripts = dataHome + "/" + std::string(kSendToScripts);
  EXPECT_FALSE(fs::exists(scripts + "/Talmora Transfer to Mac"));
  EXPECT_TRUE(fs::exists(scripts + "/Talmora Transfer на Mac"));
  EXPECT_NE(read(kSendToDesktop).find("Name=Talmora Transfer на Mac\n"), std::string::npos);
  EXPECT_NE(read(kSendToServiceMenu).find("Name=Talmora Transfer на Mac\n"), std::string::npos);
  EXPECT_NE(read(kSendToNemoAction).find("Comment=Показать файлы на Mac через Talmora Transfer\n"), std::string::npos);
  // Repeating the command replaces the items; nothing else is left beside them.
  ASSERT_TRUE(addSendTo(Env::posix(), dataHome, exe, sendToEntryFor("ru")));
  size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(dataHome)) n += e.is_regular_file();
  EXPECT_EQ(n, 5u);
}

TEST_F(SendToTest, AFolderThatCannotBeWrittenIsSendtoFailed) {
  ASSERT_TRUE(writeFileInPlace(Env::posix(), dataHome, "a file where the folder should be"));
  Status st = addSendTo(Env::posix(), dataHome, exe, sendToEntryFor("en"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().key, "sendto_failed");

  FaultEnv env;
  env.add({FaultEnv::Op::rename, ENOSPC, 1, 1, "nemo"});
  Status late = addSendTo(env, dir / "other", exe, sendToEntryFor("en"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().key, "sendto_failed");
  EXPECT_EQ(late.error().code, ENOSPC);
}

TEST(SendToProgram, OwnPathIsThisExecutable) {
  auto p = ownProgramPath();
  ASSERT_TRUE(p);
  EXPECT_EQ(fs::path(*p).filename(), "test_platform");
  EXPECT_TRUE(fs::exists(*p));
}

TEST(SendToHome, XdgDataHomeWhenAbsoluteElseTheHomeFolder) {
  const char* oldX = std::getenv("XDG_DATA_HOME");
  const char* oldH = std::getenv("HOME");
  const std::string keepX = oldX ? oldX : "", keepH = oldH ? oldH : "";
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    const char* want;  // nullptr: an error
  } cases[] = {
      {"/data", "/home/u", "/data"},
      {"relative/data", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    auto got = userDataHome();
    if (c.want) {
      ASSERT_TRUE(got) << (c.xdg ? c.xdg : "(unset)");
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(got);
    }
  }
  oldX ? ::setenv("XDG_DATA_HOME", keepX.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  oldH ? ::setenv("HOME", keepH.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace talmora::platform
