#include "windows/win32_host_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "talmora/platform/host.h"
#include "win32_test_support.h"
#include "win_command_reader.h"
#include "win_commands.h"
#include "windows/win32_process.h"

namespace talmora::platform {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct Record {
  std::string program;  // the stand-in's file name, as started
  std::string line;     // its command line
};

// The stand-in (talmora-test-stub.exe beside the test) put where the helpers
// start explorer.exe, rundll32.exe, powershell.exe and cmd's netsh.exe, in
// the test's own Wine prefix; each start appends to a log the test reads.
class StubbedPrograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!underWine()) return;
    auto self = win32OwnPath();
    ASSERT_TRUE(self);
    const std::wstring stub = wide(windowsFolderOf(*self) + "\\talmora-test-stub.exe");
    for (const std::string& at : {win32Explorer(), win32Rundll32(), win32PowerShell(), win32SystemFolder() + "\\netsh.exe"})
      ASSERT_TRUE(CopyFileW(stub.c_str(), wide(at).c_str(), FALSE)) << at << ": " << GetLastError();
    // Wine prefers its own rundll32 and netsh in System32 to a file there,
    // unless the prefix's settings say otherwise; each new program reads them.
    for (const wchar_t* exe : {L"rundll32.exe", L"netsh.exe"}) {
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", exe, REG_SZ, L"native",
                                sizeof L"native"),
                ERROR_SUCCESS);
    }
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    log_ = std::wstring(tmp) + L"talmora-stub-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    SetEnvironmentVariableW(L"TALMORA_STUB_LOG", log_.c_str());
    // Never hand Wine's own handler a URL (it would reach the machine's
    // browser): the stand-in must be the one that starts.
    DeleteFileW(log_.c_str());
    auto probe = win32Run(win32Rundll32(), "rundll32.exe probe", false);
    stubsWork_ = probe && *probe == 0 && records(1).size() == 1;
  }
  static void TearDownTestSuite() {
    if (!log_.empty()) DeleteFileW(log_.c_str());
  }
  void SetUp() override {
    if (!underWine()) GTEST_SKIP() << "the stand-ins go only into a Wine prefix of the test's own";
    ASSERT_TRUE(stubsWork_) << "the stand-in for rundll32.exe did not start";
    DeleteFileW(log_.c_str());
    SetEnvironmentVariableW(L"TALMORA_STUB_EXIT", nullptr);
  }

  // The first n starts recorded; waits for them, since the helpers do not
  // wait for Explorer or rundll32.
  static std::vector<Record> records(size_t n) {
    std::vector<Record> out;
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      out.clear();
      std::ifstream in{std::filesystem::path(log_)};
      for (std::string l; std::getline(in, l);) {
        const size_t tab = l.find('\t');
        if (tab != std::string::npos) out.push_back({l.substr(0, tab), l.substr(tab + 1)});
      }
      if (out.size() >= n) break;
      std::this_thread::sleep_for(50ms);
    }
    return out;
  }

  static std::wstring log_;
  static bool stubsWork_;
};
std::wstring StubbedPrograms::log_;
bool StubbedPrograms::stubsWork_ = false;

// Folders with a space, a single quote, "%", "&", a comma, cmd's and
// PowerShell's other specials, Cyrillic and a character beyond the BMP.
const std::vector<std::string> kFolders = {
    R"(C:\Program Files\Talmora)",
    R"(C:\Tools\it's here)",
    R"(C:\100% & more)",
    R"(C:\%USERPROFILE% ^& $env:x `(y))",
    R"(C:\one,two;three)",
    "C:\\\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8\\it\xE2\x80\x99s \xF0\x9F\x93\x81",
};

TEST_F(StubbedPrograms, ExplorerGetsEachFolderAsItsOneArgument) {
  Win32Opener o;
  std::vector<std::string> want;
  for (const std::string& f : kFolders) ASSERT_TRUE(o.openFolder(f)) << f;
  ASSERT_TRUE(o.openFolder(R"(C:\ends in a slash\)"));
  ASSERT_TRUE(o.openFolder(R"(D:\)"));
  auto got = records(kFolders.size() + 2);
  ASSERT_EQ(got.size(), kFolders.size() + 2);
  // Explorer is not waited for, so the starts may be recorded in any order.
  std::vector<std::string> folders;
  for (const Record& r : got) {
    EXPECT_EQ(r.program, "explorer.exe");
    auto argv = argvOf(r.line);
    ASSERT_EQ(argv.size(), 2u) << r.line;
    EXPECT_EQ(argv[0], win32Explorer());
    // No comma outside quotes, where Explorer would split.
    EXPECT_EQ(splitPlainQuoted(r.line), argv) << r.line;
    folders.push_back(argv[1]);
  }
  std::vector<std::string> expected = kFolders;
  expected.push_back(R"(C:\ends in a slash)");
  expected.push_back(R"(D:\)");
  std::sort(folders.begin(), folders.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folders, expected);
}

TEST_F(StubbedPrograms, AFolderNoWindowsPathCanHaveStartsNothing) {
  Win32Opener o;
  auto st = o.openFolder(R"(C:\a "quoted" name)");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().key, "open_failed");
  ASSERT_TRUE(o.openFolder(R"(C:\after)"));
  auto got = records(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(argvOf(got[0].line).at(1), R"(C:\after)");
}

TEST_F(StubbedPrograms, TheUrlReachesTheProtocolHandlerAsOneWord) {
  Win32Opener o;
  ASSERT_TRUE(o.openBrowser("http://localhost:8080/?update=1"));
  auto got = records(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].program, "rundll32.exe");
  // rundll32 hands the handler the line after "url.dll,FileProtocolHandler ".
  const std::string head = "\"" + win32Rundll32() + "\" url.dll,FileProtocolHandler ";
  ASSERT_EQ(got[0].line.substr(0, head.size()), head);
  EXPECT_EQ(got[0].line.substr(head.size()), "http://localhost:8080/?update=1");
}

// The script PowerShell was given, after checking its arguments.
std::string scriptOf(const Record& r) {
  EXPECT_EQ(r.program, "powershell.exe");
  auto argv = argvOf(r.line);
  const std::vector<std::string> head = {win32PowerShell(), "-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                         "Bypass", "-EncodedCommand"};
  EXPECT_EQ(argv.size(), head.size() + 1) << r.line;
  if (argv.size() != head.size() + 1) return "";
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end() - 1), head);
  return decodeEncodedCommand(argv.back()).value_or("(not Base64 of UTF-16LE)");
}

TEST_F(StubbedPrograms, FirewallRuleIsMadeByNetshInAnElevatedCmd) {
  auto fw = newWin32Firewall();
  EXPECT_TRUE(fw->available());
  ASSERT_TRUE(fw->allow(8080));
  auto got = records(1);
  ASSERT_EQ(got.size(), 1u);
  const std::string script = scriptOf(got[0]);
  const std::string cmdArg =
      R"(/c netsh advfirewall firewall delete rule name="Talmora Transfer" & )"
      R"(netsh advfirewall firewall delete rule name="talmora-transfer.exe" & )"
      R"(netsh advfirewall firewall delete rule name=Gladorvik & )"
      R"(netsh advfirewall firewall delete rule name=gladorvik.exe & )"
      R"(netsh advfirewall firewall add rule name="Talmora Transfer" dir=in action=allow protocol=TCP localport=8080 profile=any)";
  ASSERT_EQ(script, "Start-Process -FilePath '" + win32Cmd() + "' -Verb RunAs -WindowStyle Hidden -ArgumentList '" +
                        cmdArg + "'");

  // What Start-Process then does, by hand: ShellExecuteEx with "runas" and
  // the argument list as it stands; Wine's own cmd.exe runs the commands.
  DeleteFileW(log_.c_str());
  const std::string prefix = "Start-Process -FilePath ";
  auto file = readPowerShellString(script.substr(prefix.size()));
  ASSERT_TRUE(file);
  const std::string mid = " -Verb RunAs -WindowStyle Hidden -ArgumentList ";
  ASSERT_EQ(file->rest.substr(0, mid.size()), mid);
  auto params = readPowerShellString(file->rest.substr(mid.size()));
  ASSERT_TRUE(params);
  EXPECT_EQ(params->rest, "");
  const std::wstring f = wide(file->value), p = wide(params->value);
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.fMask = SEE_MASK_NOCLOSEPROCESS;
  sei.lpVerb = L"runas";
  sei.lpFile = f.c_str();
  sei.lpParameters = p.c_str();
  sei.nShow = SW_HIDE;
  ASSERT_TRUE(ShellExecuteExW(&sei));
  WaitForSingleObject(sei.hProcess, 60000);
  CloseHandle(sei.hProcess);
  auto netsh = records(5);
  ASSERT_EQ(netsh.size(), 5u);
  const std::vector<std::string> del = {"netsh", "advfirewall", "firewall", "delete", "rule"};
  const std::vector<std::vector<std::string>> want = {
      {"name=Talmora Transfer"},
      {"name=talmora-transfer.exe"},
      {"name=Gladorvik"},
      {"name=gladorvik.exe"},
  };
  for (size_t i = 0; i < 4; i++) {
    auto w = del;
    w.insert(w.end(), want[i].begin(), want[i].end());
    EXPECT_EQ(argvOf(netsh[i].line), w) << netsh[i].line;
  }
  const std::vector<std::string> add = {"netsh", "advfirewall", "firewall", "add", "rule", "name=Talmora Transfer",
                                        "dir=in", "action=allow", "protocol=TCP", "localport=8080", "profile=any"};
  EXPECT_EQ(argvOf(netsh[4].line), add) << netsh[4].line;
}

TEST_F(StubbedPrograms, APowerShellThatFailsIsTheirFailure) {
  // A declined administrator's prompt makes Start-Process fail, and
  // PowerShell end with status 1.
  SetEnvironmentVariableW(L"TALMORA_STUB_EXIT", L"1");
  auto st = newWin32Firewall()->allow(8080);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().key, "fw_failed");
  auto s = newWin32SendTo()->add(sendToEntryFor("en"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().key, "sendto_failed");
  EXPECT_EQ(records(2).size(), 2u);
  EXPECT_EQ(relaunchAsAdmin().error().key, "fw_failed");
}

TEST_F(StubbedPrograms, NoPowerShellIsAFailureToo) {
  const std::wstring ps = wide(win32PowerShell()), aside = ps + L".aside";
  ASSERT_TRUE(MoveFileExW(ps.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING));
  auto st = newWin32Firewall()->allow(8080);
  MoveFileExW(aside.c_str(), ps.c_str(), MOVEFILE_REPLACE_EXISTING);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().key, "fw_failed");
  EXPECT_NE(st.error().code, 0);
}

TEST_F(StubbedPrograms, SendToShortcutStartsThisProgram) {
  ASSERT_TRUE(newWin32SendTo()->add(sendToEntryFor("ru")));
  auto got = records(1);
  ASSERT_EQ(got.size(), 1u);
  const std::string script = scriptOf(got[0]);
  const std::string exe = win32OwnPath().value();
  EXPECT_EQ(valueAfter(script, "(Join-Path $d ").value(), "Talmora Transfer \xD0\xBD\xD0\xB0 Mac.lnk");
  EXPECT_EQ(valueAfter(script, "$l.TargetPath=").value(), exe);
  EXPECT_EQ(valueAfter(script, "$l.WorkingDirectory=").value(), exe.substr(0, exe.find_last_of('\\')));
  EXPECT_EQ(valueAfter(script, "$l.IconLocation=").value(), exe + ",0");
  EXPECT_EQ(valueAfter(script, "$l.Description=").value(),
            "\xD0\x9F\xD0\xBE\xD0\xBA\xD0\xB0\xD0\xB7\xD0\xB0\xD1\x82\xD1\x8C \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B "
            "\xD0\xBD\xD0\xB0 Mac \xD1\x87\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB7 Talmora Transfer");
  EXPECT_EQ(statementsOutsideStrings(script), 10u);
}

// The child half of the case below, run by it from a copy of this program.
TEST(Win32SendTo, AddsTheShortcutWhenAsked) {
  if (GetEnvironmentVariableW(L"TALMORA_CHILD_SENDTO", nullptr, 0) == 0) GTEST_SKIP() << "run by the case below";
  EXPECT_TRUE(newWin32SendTo()->add(sendToEntryFor("en")));
}

TEST_F(StubbedPrograms, SendToFromAFolderWithEveryQuoteNamesItExactly) {
  // A single quote, "%", "&", cmd's "^", PowerShell's "$(...)" and backtick,
  // and the typographic quotes PowerShell also ends strings at.
  const std::string folder = "C:\\Tools\\it's 100% & ^ $(x) `y \xE2\x80\x98q\xE2\x80\x99";
  CreateDirectoryW(L"C:\\Tools", nullptr);
  ASSERT_TRUE(CreateDirectoryW(wide(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const std::string exe = folder + "\\Talmora-Transfer.exe";
  ASSERT_TRUE(CopyFileW(wide(win32OwnPath().value()).c_str(), wide(exe).c_str(), FALSE));
  SetEnvironmentVariableW(L"TALMORA_CHILD_SENDTO", L"1");
  auto code = win32Run(exe, "\"" + exe + "\" --gtest_filter=Win32SendTo.AddsTheShortcutWhenAsked", true);
  SetEnvironmentVariableW(L"TALMORA_CHILD_SENDTO", nullptr);
  DeleteFileW(wide(exe).c_str());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
  auto got = records(1);
  ASSERT_EQ(got.size(), 1u);
  const std::string script = scriptOf(got[0]);
  EXPECT_EQ(valueAfter(script, "$l.TargetPath=").value(), exe);
  EXPECT_EQ(valueAfter(script, "$l.WorkingDirectory=").value(), folder);
  EXPECT_EQ(valueAfter(script, "$l.IconLocation=").value(), exe + ",0");
  EXPECT_EQ(statementsOutsideStrings(script), 10u) << script;
}

TEST_F(StubbedPrograms, RelaunchStartsThisProgramElevated) {
  ASSERT_TRUE(relaunchAsAdmin());
  auto got = records(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(scriptOf(got[0]), relaunchScript(win32OwnPath().value()));
  EXPECT_EQ(valueAfter(scriptOf(got[0]), "-FilePath ").value(), win32OwnPath().value());
}

// The system's own reader agrees with the builder, and with the tests'
// reader that the other build's cases rely on.
TEST(Win32CommandLine, TheSystemReadsBackEachArgument) {
  const std::vector<std::string> args = {
      R"(C:\Program Files\x)", R"(it's)", R"(a "b" c)", R"(100% & ^x)", R"(end\)", R"(sp end\\)",
      R"(\\srv\share)", "", "\xD0\xAB \xF0\x9F\x93\x81", R"(x\"y)", "\t tab"};
  for (bool always : {false, true}) {
    std::vector<std::string> argv = {R"(C:\windows\system32\prog.exe)"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string cmd = win32CommandLine(argv, always);
    EXPECT_EQ(argvOf(cmd), argv) << cmd;
    EXPECT_EQ(splitWin32CommandLine(cmd), argvOf(cmd)) << cmd;
  }
}

TEST(Win32Host, NamesItsSystem) { EXPECT_STREQ(osName(), "windows"); }

// The elevation as a second reading of the token gives it: the token's
// elevation type (full only when elevated, where the system splits tokens).
TEST(Win32Host, ElevationIsTheToken) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  TOKEN_ELEVATION_TYPE type{};
  DWORD got = 0;
  const bool known = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &got);
  CloseHandle(token);
  ASSERT_TRUE(known);
  if (type == TokenElevationTypeFull) {
    EXPECT_TRUE(isElevated());
  }
  if (type == TokenElevationTypeLimited) {
    EXPECT_FALSE(isElevated());
  }
  std::cout << "elevation type " << type << ", elevated " << isElevated() << "\n";
}

// The child half of the case below: run by it with TALMORA_EXPECT_ELEVATED.
TEST(Win32Host, ElevationAsTheParentExpects) {
  wchar_t want[8] = L"";
  if (GetEnvironmentVariableW(L"TALMORA_EXPECT_ELEVATED", want, 8) == 0) GTEST_SKIP() << "run by the case below";
  EXPECT_EQ(isElevated(), want[0] == L'1');
}

// Where the system splits an administrator's token (Windows with UAC, and
// Wine), a program started with the limited half is not elevated, and one
// with the elevated half is.
TEST(Win32Host, ALimitedTokenIsNotElevated) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &token));
  TOKEN_LINKED_TOKEN linked{};
  DWORD got = 0;
  const bool split = GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &got);
  if (!split) {
    CloseHandle(token);
    GTEST_SKIP() << "this system keeps one token";
  }
  const std::wstring self = wide(win32OwnPath().value());
  auto runWith = [&](HANDLE t, const wchar_t* expect) -> DWORD {
    SetEnvironmentVariableW(L"TALMORA_EXPECT_ELEVATED", expect);
    std::wstring cmd = L"\"" + self + L"\" --gtest_filter=Win32Host.ElevationAsTheParentExpects";
    // The child's report would mix into this one's: its verdict is its status.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    const BOOL ok =
        CreateProcessAsUserW(t, self.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(nul);
    SetEnvironmentVariableW(L"TALMORA_EXPECT_ELEVATED", nullptr);
    if (!ok) return 1000 + GetLastError();
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  };
  const bool elevatedHere = isElevated();
  EXPECT_EQ(runWith(linked.LinkedToken, elevatedHere ? L"0" : L"1"), 0u) << "the linked token";
  EXPECT_EQ(runWith(token, elevatedHere ? L"1" : L"0"), 0u) << "this process's own token";
  CloseHandle(linked.LinkedToken);
  CloseHandle(token);
}

}  // namespace
}  // namespace talmora::platform
