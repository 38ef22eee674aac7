#pragma once
// Unicode white-space trimming shared by the key, version and manifest
// readers. Pure functions.
#include <string_view>

namespace talmora::updfmt {

std::string_view trimSpace(std::string_view s);

}  // namespace talmora::updfmt
