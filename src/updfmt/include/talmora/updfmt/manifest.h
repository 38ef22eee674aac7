#pragma once
// The update manifest record, its JSON form and the text its signature covers.
// Pure functions on plain values; safe to call from any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "talmora/util/json.h"
#include "talmora/util/result.h"

namespace talmora::updfmt {

// Opens the signed text; shared with the signing tool. Changing it
// invalidates every manifest signed so far.
inline constexpr std::string_view kSignedLabel = "talmora-update-v1";
inline constexpr std::string_view kProductName = "Talmora Transfer";

struct Manifest {
  std::string Product;
  std::string Version;
  std::string URL;
  int64_t Size = 0;
  std::string SHA256;
  std::string Date;
  std::string NotesRU;
  std::string NotesEN;
  std::string Sig;

  bool operator==(const Manifest&) const = default;
};

// Decodes a JSON object into m the way an ordinary record reader does:
// unknown keys are ignored, absent keys and null values leave the field as it
// was, key names match regardless of letter case (a repeated key: the last
// wins), and a value of the wrong type (a fractional or out-of-range size,
// a number for a text) is an error. The text is taken as is (no trimming
// beyond JSON's own white space). On error m may be partly filled.
Status decodeManifestInto(std::string_view text, Manifest& m);
// The same into a fresh record.
Result<Manifest> decodeManifest(std::string_view text);

// The record as a JSON object with the keys in table order, "sig" included.
ordered_json manifestJSON(const Manifest& m);

// The nine lines the signature covers, joined by "\n", no final line feed.
std::string Signed(const Manifest& m);

}  // namespace talmora::updfmt
