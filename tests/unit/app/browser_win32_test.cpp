#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "talmora/app/browser.h"
#include "talmora/testing/fault_env.h"
#include "talmora/util/fs.h"
#include "talmora/util/utf.h"
#include "test_support.h"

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

// Under Wine, in a prefix of the test's own (app_env.sh says so with
// TALMORA_WINE_STUBS), rundll32 is replaced by a stub that records how it
// was started: the command line must be exactly what rundll32 expects.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(OpenBrowser, Rundll32GetsTheUrlOnItsCommandLineExactly) {
  if (!underWine() || !test::getEnvVar("TALMORA_WINE_STUBS"))
    GTEST_SKIP() << "replaces the system's rundll32: only in a Wine prefix made for the test";
  Env& env = Env::win32();
  const std::string stub = executableDir() + "\\app_command_stub.exe";
  ASSERT_TRUE(CopyFileW(reinterpret_cast<const wchar_t*>(utf8ToUtf16(stub).c_str()),
                        reinterpret_cast<const wchar_t*>(utf8ToUtf16(systemRundll32()).c_str()), FALSE))
      << GetLastError();
  // Wine runs its own rundll32 unless told to take the file.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", L"rundll32.exe", REG_SZ, L"native",
                            sizeof(L"native")),
            ERROR_SUCCESS);
  test::TempDir dir;
  const std::string log = dir.path() + "\\cmdline.txt";
  test::EnvGuard logEnv("TALMORA_STUB_LOG", log);
  ASSERT_TRUE(openBrowser("http://localhost:8080/?update=1&a b\"c", env));
  Result<std::string> got = Error{"not run"};
  for (int i = 0; i < 2000 && !(got = readFile(env, log)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(got) << "the stub did not run";
  const std::u16string line(reinterpret_cast<const char16_t*>(got->data()), got->size() / 2);
  EXPECT_EQ(utf16ToUtf8(line),
            systemRundll32() + " url.dll,FileProtocolHandler http://localhost:8080/?update=1&a%20b%22c");
}

}  // namespace
}  // namespace talmora
