#include "win_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "talmora/util/base64.h"
#include "talmora/util/utf.h"
#include "tray_menu.h"
#include "win_command_reader.h"

namespace talmora::platform {
namespace {

// Paths that break a command whose quoting is wrong for its reader: white
// space, both quotes, cmd's "%" and "&", PowerShell's "$" and backtick,
// Explorer's comma, trailing backslashes, typographic quotes, Cyrillic and
// a character beyond the BMP.
const std::vector<std::string> kAwkwardPaths = {
    R"(C:\Program Files\Talmora)",
    R"(C:\Tools\it's here)",
    R"(C:\a "quoted" name)",
    R"(C:\100% & more)",
    R"(C:\$env:TEMP `n $(calc))",
    R"(C:\one,two;three)",
    R"(C:\ends in a slash\)",
    R"(C:\ends in two\\)",
    "C:\\Загрузки\\it\xE2\x80\x99s \xF0\x9F\x93\x81",
    R"(\\server\share\x y)",
    R"(C:\)",
};

TEST(WinCommands, PowerShellQuoteDoublesEveryKindOfSingleQuote) {
  EXPECT_EQ(psQuote(R"(C:\Tools\it's here\talmora-transfer.exe)"), R"('C:\Tools\it''s here\talmora-transfer.exe')");
  EXPECT_EQ(psQuote(""), "''");
  EXPECT_EQ(psQuote("$x `y \"z\""), "'$x `y \"z\"'");
  // U+2018, U+2019, U+201A, U+201B end a PowerShell string as "'" does.
  EXPECT_EQ(psQuote("a\xE2\x80\x98" "b\xE2\x80\x99" "c\xE2\x80\x9A" "d\xE2\x80\x9B"),
            "'a\xE2\x80\x98\xE2\x80\x98" "b\xE2\x80\x99\xE2\x80\x99" "c\xE2\x80\x9A\xE2\x80\x9A" "d\xE2\x80\x9B\xE2\x80\x9B'");
  // Invalid UTF-8 is repaired, never passed on as bytes a reader could mis-split.
  EXPECT_EQ(psQuote("a\xFF'"), "'a\xEF\xBF\xBD'''");
}

TEST(WinCommands, PowerShellQuotedPathsReadBackUnchanged) {
  for (const std::string& p : kAwkwardPaths) {
    auto back = readPowerShellString(psQuote(p));
    ASSERT_TRUE(back) << p;
    EXPECT_EQ(back->value, p);
    EXPECT_EQ(back->rest, "") << p;
  }
}

TEST(WinCommands, EncodedCommandIsBase64OfUtf16LittleEndian) {
  EXPECT_EQ(psEncode("A"), "QQA=");
  // "ы" (U+044B) and U+1F4C1 as a surrogate pair D83D DCC1.
  EXPECT_EQ(base64Decode(psEncode("\xD1\x8B\xF0\x9F\x93\x81")).value(), std::string("\x4B\x04\x3D\xD8\xC1\xDC", 6));
  EXPECT_EQ(base64Decode(psEncode("a\xFF")).value(), std::string("a\0\xFD\xFF", 4));
  const auto args = psArguments("Get-Date");
  const std::vector<std::string> want = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                         "-EncodedCommand", psEncode("Get-Date")};
  EXPECT_EQ(args, want);
  EXPECT_EQ(decodeEncodedCommand(args.back()).value(), "Get-Date");
}

TEST(WinCommands, FirewallScriptStartsCmdElevatedWithTheFiveNetshCommands) {
  EXPECT_EQ(firewallScript(8080, R"(C:\windows\system32\cmd.exe)"),
            R"(Start-Process -FilePath 'C:\windows\system32\cmd.exe' -Verb RunAs -WindowStyle Hidden -ArgumentList )"
            R"('/c netsh advfirewall firewall delete rule name="Talmora Transfer" & )"
            R"(netsh advfirewall firewall delete rule name="talmora-transfer.exe" & )"
            R"(netsh advfirewall firewall delete rule name=Gladorvik & )"
            R"(netsh advfirewall firewall delete rule name=gladorvik.exe & )"
            R"(netsh advfirewall firewall add rule name="Talmora Transfer" dir=in action=allow protocol=TCP )"
            R"(localport=8080 profile=any')");
  // A system folder with a quote in it stays one value.
  auto script = firewallScript(65535, R"(D:\it's\cmd.exe)");
  auto file = readPowerShellString(script.substr(script.find('\'')));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->value, R"(D:\it's\cmd.exe)");
  EXPECT_EQ(firewallCmdArgument(1).substr(firewallCmdArgument(1).size() - 24), " localport=1 profile=any");
}

TEST(WinCommands, SendToScriptQuotesEveryValue) {
  EXPECT_EQ(sendToScript(R"(C:\Tools\it's here\talmora-transfer.exe)", "Talmora Transfer to Mac",
                         "Show files on the Mac via Talmora Transfer"),
            "$ErrorActionPreference='Stop';"
            "$d=[Environment]::GetFolderPath('SendTo');"
            "$o=Join-Path $d '\xD0\x93\xD0\xBB\xD0\xB0\xD0\xB4\xD0\xBE\xD1\x80\xD0\xB2\xD0\xB8\xD0\xBA \xD0\xBD\xD0\xB0 Mac.lnk';"
            "if(Test-Path -LiteralPath $o){Remove-Item -LiteralPath $o -Force -ErrorAction SilentlyContinue};"
            "$l=(New-Object -ComObject WScript.Shell).CreateShortcut((Join-Path $d 'Talmora Transfer to Mac.lnk'));"
            R"($l.TargetPath='C:\Tools\it''s here\talmora-transfer.exe';)"
            R"($l.WorkingDirectory='C:\Tools\it''s here';)"
            R"($l.IconLocation='C:\Tools\it''s here\talmora-transfer.exe,0';)"
            "$l.Description='Show files on the Mac via Talmora Transfer';"
            "$l.Save()");
  // Whatever the path, each value reads back as it was and the statements
  // stay the ten of the script.
  for (const std::string& dir : kAwkwardPaths) {
    const std::string exe = (dir.back() == '\\' ? dir : dir + "\\") + "talmora-transfer.exe";
    const std::string s = sendToScript(exe, "Name 'x'", "Desc; $(y)");
    auto target = valueAfter(s, "$l.TargetPath=");
    ASSERT_TRUE(target) << exe;
    EXPECT_EQ(*target, exe);
    EXPECT_EQ(valueAfter(s, "$l.WorkingDirectory=").value(), windowsFolderOf(exe));
    EXPECT_EQ(valueAfter(s, "$l.IconLocation=").value(), exe + ",0");
    EXPECT_EQ(valueAfter(s, "$l.Description=").value(), "Desc; $(y)");
    EXPECT_EQ(statementsOutsideStrings(s), 10u) << s;
  }
}

TEST(WinCommands, RelaunchScriptQuotesTheProgram) {
  EXPECT_EQ(relaunchScript(R"(C:\it's\Talmora-Transfer.exe)"),
            R"(Start-Process -FilePath 'C:\it''s\Talmora-Transfer.exe' -Verb RunAs)");
}

TEST(WinCommands, FolderOfAProgram) {
  EXPECT_EQ(windowsFolderOf(R"(C:\Tools\x.exe)"), R"(C:\Tools)");
  EXPECT_EQ(windowsFolderOf(R"(C:\x.exe)"), R"(C:\)");
  EXPECT_EQ(windowsFolderOf(R"(\\srv\share\x.exe)"), R"(\\srv\share)");
  EXPECT_EQ(windowsFolderOf("x.exe"), "");
}

TEST(WinCommands, Win32CommandLineReadsBackAsTheSameArguments) {
  EXPECT_EQ(win32CommandLine({"a", "b c", ""}), R"(a "b c" "")");
  EXPECT_EQ(win32CommandLine({R"(x\"y)", R"(end\)", R"(sp end\)"}), R"("x\\\"y" end\ "sp end\\")");
  for (bool always : {false, true}) {
    for (const std::string& p : kAwkwardPaths) {
      const std::vector<std::string> argv = {R"(C:\windows\explorer.exe)", p, "tail"};
      EXPECT_EQ(splitWin32CommandLine(win32CommandLine(argv, always)), argv) << p;
    }
  }
}

TEST(WinCommands, ExplorerGetsTheFolderAsOneQuotedArgument) {
  const std::string exe = R"(C:\windows\explorer.exe)";
  EXPECT_EQ(explorerCommandLine(exe, R"(C:\one,two)").value(), R"("C:\windows\explorer.exe" "C:\one,two")");
  EXPECT_EQ(explorerCommandLine(exe, R"(C:\dir\\)").value(), R"("C:\windows\explorer.exe" "C:\dir")");
  EXPECT_EQ(explorerCommandLine(exe, R"(D:\)").value(), R"("C:\windows\explorer.exe" D:\)");
  for (const std::string& p : kAwkwardPaths) {
    if (p.find('"') != std::string::npos) continue;
    auto cmd = explorerCommandLine(exe, p);
    ASSERT_TRUE(cmd) << p;
    std::string want = p;
    while (want.size() > 3 && want.back() == '\\') want.pop_back();
    // Both readers (the Win32 rules, and plain quotes with commas outside
    // them splitting) see one argument, the folder.
    const std::vector<std::string> argv = {exe, want};
    EXPECT_EQ(splitWin32CommandLine(*cmd), argv) << *cmd;
    EXPECT_EQ(splitPlainQuoted(*cmd), argv) << *cmd;
  }
  // No Windows folder holds a double quote or a control character.
  for (const char* bad : {R"(C:\a "quoted" name)", "C:\\new\nline", ""}) {
    auto cmd = explorerCommandLine(exe, bad);
    ASSERT_FALSE(cmd) << bad;
    EXPECT_EQ(cmd.error().key, "open_failed");
  }
}

TEST(WinCommands, Rundll32GetsTheUrlAsOneUnquotedWord) {
  const std::string exe = R"(C:\windows\system32\rundll32.exe)";
  EXPECT_EQ(rundll32CommandLine(exe, "http://localhost:8080/?update=1"),
            R"("C:\windows\system32\rundll32.exe" url.dll,FileProtocolHandler http://localhost:8080/?update=1)");
  EXPECT_EQ(rundll32CommandLine(exe, "http://h/a b\"c\xD1\x8B%41&x"),
            R"("C:\windows\system32\rundll32.exe" url.dll,FileProtocolHandler http://h/a%20b%22c%D1%8B%41&x)");
}

TEST(TrayField, CutsToTheFieldLeavingRoomForTheZero) {
  const std::string title(70, 'T');
  EXPECT_EQ(trayField(title, 64), std::u16string(63, u'T'));
  EXPECT_EQ(trayField("Talmora Transfer 3.2.1", 128), u"Talmora Transfer 3.2.1");
  EXPECT_EQ(trayField("x", 1), u"");
  EXPECT_EQ(trayField("x", 0), u"");
  // A character beyond the BMP at the cut goes whole, not half.
  const std::string emoji = std::string(62, 'a') + "\xF0\x9F\x93\x81";
  EXPECT_EQ(trayField(emoji, 64), std::u16string(62, u'a'));
  EXPECT_EQ(trayField(emoji, 65), std::u16string(62, u'a') + u"\xD83D\xDCC1");
}

}  // namespace
}  // namespace talmora::platform
