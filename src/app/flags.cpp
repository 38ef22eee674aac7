#include "talmora/app/flags.h"

#include <charconv>
#include <iostream>
#include <optional>
#include <ostream>

namespace talmora {
namespace {

enum class Kind { Int, String, Bool };

struct FlagDef {
  const char* name;
  Kind kind;
  const char* def;
  const char* help;
};

const FlagDef kFlags[] = {
    {"port", Kind::Int, "8080", "port / порт"},
    {"dir", Kind::String, "", "folder to save received files / папка, куда сохранять файлы"},
    {"pin", Kind::String, "", "set your own PIN, 4-8 digits / задать свой PIN (4–8 цифр)"},
    {"nobrowser", Kind::Bool, "false",
     "don't open the browser window at start / не открывать окно в браузере при запуске"},
    {"updateurl", Kind::String, "",
     "update manifest URL (for testing) / адрес описания обновления (для тестов)"},
    {"updated", Kind::Bool, "false",
     "internal: started by a self-update restart / служебный: запуск после обновления"},
};

const FlagDef* findFlag(std::string_view name) {
  for (const auto& f : kFlags)
    if (name == f.name) return &f;
  return nullptr;
}

std::optional<bool> parseBool(std::string_view v) {
  for (auto t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return true;
  for (auto f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return false;
  return std::nullopt;
}

std::optional<int> parseInt(std::string_view v) {
  bool plus = !v.empty() && v[0] == '+';
  if (plus) v.remove_prefix(1);
  if (v.empty() || v[0] == '+' || (plus && v[0] == '-')) return std::nullopt;
  int out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return out;
}

std::string quote(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

}  // namespace

std::string usageText(const std::string& program) {
  std::string u = "Usage: " + program + " [flags] [path ...]\n";
  for (const auto& f : kFlags) {
    u += "  -";
    u += f.name;
    switch (f.kind) {
      case Kind::Int: u += " int (default "; u += f.def; u += ")"; break;
      case Kind::String: u += " string (default \"\")"; break;
      case Kind::Bool: u += " bool (default false)"; break;
    }
    u += "\n        ";
    u += f.help;
    u += "\n";
  }
  return u;
}

FlagParse parseFlags(const std::vector<std::string>& args, std::ostream& err) {
  FlagParse r;
  Flags& fl = r.flags;
  auto fail = [&](const std::string& complaint) {
    err << complaint << "\n" << usageText("talmora-transfer");
    r.ok = false;
    r.exitCode = 2;
    return r;
  };

  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // first non-flag ends the flags
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        ++i;  // "--" itself is consumed
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const FlagDef* f = findFlag(name);
    if (!f) {
      if (name == "h" || name == "help") {
        err << usageText("talmora-transfer");
        r.ok = false;
        r.exitCode = 0;
        return r;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (f->kind == Kind::Bool) {
      bool v = true;
      if (value) {
        auto b = parseBool(*value);
        if (!b) return fail("invalid boolean value " + quote(*value) + " for -" + name + ": parse error");
        v = *b;
      }
      (name == "nobrowser" ? fl.nobrowser : fl.updated) = v;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (f->kind == Kind::Int) {
      auto n = parseInt(*value);
      if (!n) return fail("invalid value " + quote(*value) + " for flag -" + name + ": parse error");
      fl.port = *n;
    } else if (name == "dir") {
      fl.dir = *value;
    } else if (name == "pin") {
      fl.pin = *value;
    } else {
      fl.updateurl = *value;
    }
  }
  fl.args.assign(args.begin() + static_cast<long>(i), args.end());
  r.ok = true;
  r.exitCode = 0;
  return r;
}

FlagParse parseFlags(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parseFlags(args, std::cerr);
}

}  // namespace talmora
