// Fuzzes the manifest decoder, the signed text, Verify and the version rules.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "talmora/updfmt/manifest.h"
#include "talmora/updfmt/signature.h"
#include "talmora/updfmt/version.h"
#include "talmora/util/json.h"

using namespace talmora::updfmt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = ParseVersion(text);
  if (v)
    for (int64_t part : *v)
      if (part < 0) std::abort();
  (void)Newer(text, "3.2.1");

  auto m = decodeManifest(text);
  if (!m) return 0;
  std::string signedText = Signed(*m);
  if (signedText.rfind(kSignedLabel, 0) != 0) std::abort();
  talmora::Status st = Verify(*m, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  if (st) std::abort();  // no fuzz input carries a valid signature for this key
  // What we write, we read back unchanged.
  auto again = decodeManifest(talmora::encodeJSON(manifestJSON(*m)));
  if (!again || !(*again == *m)) std::abort();
  return 0;
}
