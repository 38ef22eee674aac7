#pragma once
// A deflated update package for tests, written independently of the reader
// under test: by libzip on Linux (as the release tool writes it), and on
// Windows, which has no libzip, by zlib's deflate in zip_fixture's layout.
#include <string>
#include <utility>
#include <vector>

namespace talmora::updfmt::testing {

std::string deflatedPackage(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace talmora::updfmt::testing
