#pragma once
// The command lines and PowerShell scripts the Windows host helpers run,
// built as plain text so that every build can check them: each value is
// quoted for the interpreter that reads it (PowerShell's single quotes, the
// Win32 argument rules, Explorer's and rundll32's own reading). Pure
// functions; safe from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "talmora/util/result.h"

namespace talmora::platform {

// value as a PowerShell single-quoted string: each quote doubled, the
// typographic single quotes (U+2018-U+201B) too, since PowerShell ends a
// string at them as well.
std::string psQuote(std::string_view value);

// script as -EncodedCommand takes it: UTF-16LE (invalid UTF-8 becomes
// U+FFFD), then padded standard Base64.
std::string psEncode(std::string_view script);

// The arguments after powershell.exe that run script without a profile or a
// prompt.
std::vector<std::string> psArguments(std::string_view script);

// What cmd.exe is given: "/c " and the netsh commands that delete the older
// rules and add the program's for TCP `port`, joined by " & ".
std::string firewallCmdArgument(int port);

// The one-line script that starts cmdExe elevated (the administrator's
// prompt) and hidden with firewallCmdArgument(port). PowerShell does not
// wait for it.
std::string firewallScript(int port, std::string_view cmdExe);

// The script that puts the shortcut `name`.lnk (starting exe with the chosen
// files) into the user's "Send to" folder, removing the predecessor's.
std::string sendToScript(std::string_view exe, std::string_view name, std::string_view description);

// The script that starts exe again with administrator rights.
std::string relaunchScript(std::string_view exe);

// The folder of a Windows program path: everything before its last "\" or
// "/", a drive's root keeping its "\".
std::string windowsFolderOf(std::string_view path);

// argv as one Win32 command line that CommandLineToArgvW and the C runtime
// read back as argv: an argument with white space or a quote (or an empty
// one) in double quotes, backslashes before a quote doubled. alwaysQuote
// quotes every argument.
std::string win32CommandLine(const std::vector<std::string>& argv, bool alwaysQuote = false);

// explorer.exe opening folder. Explorer splits its line at commas outside
// quotes, so the folder is always quoted; trailing separators are dropped
// (a drive's root stays as it is, unquoted) so that no backslash precedes
// the closing quote and both Explorer and the Win32 rules read the same
// path. Fails for a path no Windows folder can have (a double quote or a
// control character), key "open_failed".
Result<std::string> explorerCommandLine(std::string_view explorerExe, std::string_view folder);

// rundll32.exe handing url to the URL protocol handler. The handler gets the
// rest of the line as it stands, so the URL is never quoted; instead every
// byte outside printable ASCII and each double quote is percent-encoded,
// which keeps it one unbroken word with the same meaning.
std::string rundll32CommandLine(std::string_view rundll32Exe, std::string_view url);

}  // namespace talmora::platform
