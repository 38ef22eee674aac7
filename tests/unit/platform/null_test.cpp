#include <gtest/gtest.h>
#include <stdlib.h>

#include "talmora/platform/desk_platform.h"

namespace talmora::platform {
namespace {

void expectNull(const DeskPlatform& p) {
  EXPECT_EQ(p.name, "null");
  EXPECT_FALSE(p.available);
  ASSERT_TRUE(p.backend);
  ASSERT_TRUE(p.capture);
  EXPECT_FALSE(p.clipboard) << "no clipboard means no clipboard sync";
  EXPECT_FALSE(p.backend->Bounds().Valid()) << "an invalid screen never starts a crossing";
  // Every operation is harmless.
  p.backend->Grab(true);
  p.backend->InjectKey(0x04, true);
  p.backend->ReleaseAll();
  p.capture->SetEngine(nullptr);
  EXPECT_TRUE(p.capture->Start());
  p.capture->Stop();
}

TEST(DeskPlatform, NullWhenAskedFor) {
  auto p = newDeskPlatform(DeskBackendKind::Null);
  expectNull(p);
  EXPECT_EQ(p.why, "");
}

TEST(DeskPlatform, NullWhenNoDisplayIsSet) {
  unsetenv("DISPLAY");
  auto p = newDeskPlatform(DeskBackendKind::Auto);
  expectNull(p);
#ifdef TALMORA_HAVE_X11
  EXPECT_EQ(p.why, "DISPLAY is not set");
#endif
}

TEST(DeskPlatform, NullWhenTheDisplayCannotBeOpened) {
  auto p = newDeskPlatform(DeskBackendKind::X11, "/nonexistent/talmora-test-socket:0");
  expectNull(p);
  EXPECT_NE(p.why, "");
}

TEST(DeskPlatform, TheNullClipboardHoldsNothingAndRefusesWrites) {
  NullClipboard cb;
  EXPECT_FALSE(cb.Read());
  EXPECT_FALSE(cb.Write({1, "x"}));
}

}  // namespace
}  // namespace talmora::platform
