#include <gtest/gtest.h>
#include <zip.h>

#include "package_writer.h"
#include "test_support.h"

namespace talmora::updfmt::testing {

std::string deflatedPackage(const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  std::string path = dir.file("p.zip");
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& [name, data] : files) {
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t i = zip_file_add(za, name.c_str(), s, 0);
    EXPECT_GE(i, 0);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9);
  }
  EXPECT_EQ(zip_close(za), 0);
  return readBytes(path);
}

}  // namespace talmora::updfmt::testing
