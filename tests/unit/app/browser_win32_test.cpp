#include <windows.h>

#include <gtest/gtest.h>

#include "talmora/app/browser.h"
#include "talmora/testing/fault_env.h"
#include "talmora/util/utf.h"

// The browser on Windows: the URL protocol handler, started by its full path
// with the URL as rundll32 hands it on, unparsed.
namespace talmora {
namespace {

std::string systemRundll32() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(dir), n)) + "\\rundll32.exe";
}

TEST(BrowserCommand, IsTheSystemsRundll32WithTheUrlProtocolHandler) {
  struct Case {
    const char* url;
    const char* passed;
  };
  const Case cases[] = {
      {"http://localhost:8080/", "http://localhost:8080/"},
      {"http://localhost:8080/?update=1&x=%41#t", "http://localhost:8080/?update=1&x=%41#t"},
      // What would need quoting cannot be quoted for rundll32: it is encoded.
      {"http://localhost:8080/a b\"c", "http://localhost:8080/a%20b%22c"},
      {"http://localhost:8080/\xd0\xaf\t", "http://localhost:8080/%D0%AF%09"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browserCommand(c.url),
              (std::vector<std::string>{systemRundll32(), "url.dll,FileProtocolHandler", c.passed}))
        << c.url;
  }
}

TEST(OpenBrowser, StartsTheHandlerAndNamesItWhenItCannotBeStarted) {
  FaultEnv env(Env::win32());
  ASSERT_TRUE(openBrowser("http://localhost:8081/", env));
  EXPECT_EQ(env.programs(), (std::vector<std::vector<std::string>>{browserCommand("http://localhost:8081/")}));
  env.add({FaultEnv::Op::start, ENOENT});
  Status st = openBrowser("http://localhost:8081/", env);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ENOENT);
  EXPECT_EQ(st.error().text.rfind(systemRundll32() + ": ", 0), 0u) << st.error().text;
}

}  // namespace
}  // namespace talmora
