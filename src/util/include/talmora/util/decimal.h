#pragma once
// Strict parsing of decimal numbers from outside input (query parameters,
// headers). Pure functions, safe from any thread.
#include <cstdint>
#include <optional>
#include <string_view>

namespace talmora {

// A decimal signed 64-bit integer with at most one leading sign and nothing
// else (no spaces, no fraction, no exponent); nullopt when s is anything
// else or out of range.
std::optional<int64_t> parseDecimal64(std::string_view s);

}  // namespace talmora
