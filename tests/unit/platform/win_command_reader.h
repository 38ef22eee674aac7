#pragma once
// Readers of the Windows helpers' command lines and scripts for the tests,
// written from the rules of the programs that read them (PowerShell's
// single-quoted strings, CommandLineToArgvW, Explorer's plain quotes and
// commas), so that a test sees what the program would see.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talmora/util/base64.h"
#include "talmora/util/utf.h"

namespace talmora::platform {

// The length of a PowerShell single quote at s[i] (', U+2018-U+201B), else 0.
inline size_t psQuoteAt(std::string_view s, size_t i) {
  if (i < s.size() && s[i] == '\'') return 1;
  if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const unsigned char c = static_cast<unsigned char>(s[i + 2]);
    if (c >= 0x98 && c <= 0x9B) return 3;
  }
  return 0;
}

struct PsString {
  std::string value;
  std::string rest;  // what follows the closing quote
};

// A single-quoted string at the start of text as PowerShell reads it: a
// quote followed by a quote stands for the second one; a lone quote ends it.
inline std::optional<PsString> readPowerShellString(std::string_view text) {
  size_t i = psQuoteAt(text, 0);
  if (i == 0) return std::nullopt;
  std::string v;
  while (i < text.size()) {
    if (size_t q = psQuoteAt(text, i)) {
      if (size_t q2 = psQuoteAt(text, i + q)) {
        v.append(text.substr(i + q, q2));
        i += q + q2;
        continue;
      }
      return PsString{v, std::string(text.substr(i + q))};
    }
    v += text[i++];
  }
  return std::nullopt;  // never closed
}

// The string value that follows `prefix` in script.
inline std::optional<std::string> valueAfter(std::string_view script, std::string_view prefix) {
  const size_t at = script.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  auto s = readPowerShellString(script.substr(at + prefix.size()));
  if (!s) return std::nullopt;
  return s->value;
}

// How many statements ";" separates outside the strings.
inline size_t statementsOutsideStrings(std::string_view script) {
  size_t n = 1;
  for (size_t i = 0; i < script.size();) {
    if (psQuoteAt(script, i)) {
      auto s = readPowerShellString(script.substr(i));
      if (!s) return 0;
      i = script.size() - s->rest.size();
      continue;
    }
    if (script[i++] == ';') ++n;
  }
  return n;
}

// The script an -EncodedCommand argument carries.
inline std::optional<std::string> decodeEncodedCommand(std::string_view b64) {
  auto bytes = base64Decode(b64);
  if (!bytes || bytes->size() % 2) return std::nullopt;
  std::u16string u;
  for (size_t i = 0; i < bytes->size(); i += 2)
    u += static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) | static_cast<unsigned char>((*bytes)[i + 1]) << 8);
  return utf16ToUtf8(u);
}

// A command line split as CommandLineToArgvW splits it: the program's name
// up to the next space (or inside quotes, no escapes), then arguments where
// 2n backslashes and a quote give n backslashes and toggle quoting, 2n+1
// give n and a literal quote, and other backslashes stand for themselves.
inline std::vector<std::string> splitWin32CommandLine(std::string_view cmd) {
  std::vector<std::string> out;
  size_t i = 0;
  std::string first;
  if (i < cmd.size() && cmd[i] == '"') {
    for (++i; i < cmd.size() && cmd[i] != '"'; ++i) first += cmd[i];
    if (i < cmd.size()) ++i;
  } else {
    for (; i < cmd.size() && cmd[i] != ' ' && cmd[i] != '\t'; ++i) first += cmd[i];
  }
  out.push_back(first);
  for (;;) {
    while (i < cmd.size() && (cmd[i] == ' ' || cmd[i] == '\t')) ++i;
    if (i >= cmd.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < cmd.size(); ++i) {
      const char c = cmd[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < cmd.size() && cmd[i] == '\\') ++n, ++i;
        if (i < cmd.size() && cmd[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            continue;
          }
          --i;  // the quote is read next
          continue;
        }
        arg.append(n, '\\');
        --i;
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      arg += c;
    }
    out.push_back(arg);
  }
  return out;
}

// The same line as a reader that knows only plain double quotes, and splits
// at spaces and commas outside them (Explorer's switches).
inline std::vector<std::string> splitPlainQuoted(std::string_view cmd) {
  std::vector<std::string> out;
  std::string arg;
  bool quoted = false, any = false;
  for (char c : cmd) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
      continue;
    }
    if (!quoted && (c == ' ' || c == ',')) {
      if (any) out.push_back(arg);
      arg.clear();
      any = false;
      continue;
    }
    arg += c;
    any = true;
  }
  if (any) out.push_back(arg);
  return out;
}

}  // namespace talmora::platform
