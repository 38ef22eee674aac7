#pragma once
// The hello record each side sends as its first frame. Pure functions.
#include <cstdint>
#include <string>
#include <string_view>

#include "talmora/desk/errors.h"
#include "talmora/util/result.h"

namespace talmora::desk {

struct deskHello {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  int64_t httpPort = 0;  // left out of the JSON when 0
};

// Compact JSON, keys in field order, no trailing newline.
std::string encodeHello(const deskHello& h);
// Unknown keys are ignored and missing or null ones stay zero; anything but an
// object with fields of the right types fails with error::bad_hello.
Result<deskHello> decodeHello(std::string_view frame);

}  // namespace talmora::desk
