#pragma once
// The command line of the helper programs (the peer tool, the companion):
// "--name value", "-name value" or "--name=value", bool flags alone. Pure
// values and functions, safe from any thread.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "talmora/util/result.h"

namespace talmora {

// A signed 64-bit integer in decimal or, after "0x", in hex, with an optional
// sign; false for anything else.
bool parseToolInt(std::string_view s, int64_t& out);

class ToolFlags {
 public:
  // boolFlags take no value. Anything that is not a flag fails.
  static Result<ToolFlags> parse(const std::vector<std::string>& args, const std::vector<std::string>& boolFlags);
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::string get(const std::string& name, const std::string& def = "") const;
  // The value as parseToolInt reads it, within [lo, hi]; def when absent.
  Result<int64_t> getInt(const std::string& name, int64_t def, int64_t lo, int64_t hi) const;
  // Flags that were given but are not in known.
  std::vector<std::string> unknown(const std::vector<std::string>& known) const;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace talmora
