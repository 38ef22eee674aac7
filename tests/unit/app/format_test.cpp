#include "talmora/app/format.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace talmora {
namespace {

TEST(HumanSize, FormatsUnitsInBothLanguages) {
  struct Case {
    int64_t n;
    const char* en;
    const char* ru;
  } cases[] = {
      {0, "0 B", "0 Б"},
      {512, "512 B", "512 Б"},
      {1023, "1023 B", "1023 Б"},
      {1024, "1.0 KB", "1,0 КБ"},
      {1536, "1.5 KB", "1,5 КБ"},
      {1048575, "1024.0 KB", "1024,0 КБ"},
      {1048576, "1.0 MB", "1,0 МБ"},
      {int64_t(5) << 30, "5.0 GB", "5,0 ГБ"},
      {int64_t(3) << 40, "3.0 TB", "3,0 ТБ"},
      {int64_t(2) << 50, "2048.0 TB", "2048,0 ТБ"},
      {-5, "-5 B", "-5 Б"},
  };
  for (const auto& c : cases) {
    {
      test::LangGuard g("en");
      EXPECT_EQ(humanSize(c.n), c.en) << c.n;
    }
    test::LangGuard g("ru");
    EXPECT_EQ(humanSize(c.n), c.ru) << c.n;
  }
}

TEST(NFiles, ChoosesTheNounByNumberInBothLanguages) {
  struct Case {
    int64_t n;
    const char* en;
    const char* ru;
  } cases[] = {
      {0, "0 files", "0 файлов"},     {1, "1 file", "1 файл"},       {2, "2 files", "2 файла"},
      {4, "4 files", "4 файла"},      {5, "5 files", "5 файлов"},    {11, "11 files", "11 файлов"},
      {12, "12 files", "12 файлов"},  {14, "14 files", "14 файлов"}, {21, "21 files", "21 файл"},
      {22, "22 files", "22 файла"},   {101, "101 files", "101 файл"}, {111, "111 files", "111 файлов"},
      {112, "112 files", "112 файлов"}, {1001, "1001 files", "1001 файл"},
  };
  for (const auto& c : cases) {
    {
      test::LangGuard g("en");
      EXPECT_EQ(nFiles(c.n), c.en) << c.n;
    }
    test::LangGuard g("ru");
    EXPECT_EQ(nFiles(c.n), c.ru) << c.n;
  }
}

}  // namespace
}  // namespace talmora
