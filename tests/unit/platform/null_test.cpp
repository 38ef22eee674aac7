#include <gtest/gtest.h>
#include <stdlib.h>

#include "talmora/platform/factory.h"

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
#else
  EXPECT_EQ(p.why, "built without X11");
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

// Asked for the null backends, every service gets one, named so, with no
// reason given; each refuses harmlessly, so callers fall back as they would
// on a desktop without the service.
TEST(Platform, TheNullServicesRefuseHarmlessly) {
  auto tray = newTray(BackendKind::Null);
  auto notes = newNotifier(BackendKind::Null);
  auto awake = newInhibitor(BackendKind::Null);
  auto open = newOpener(Env::posix(), BackendKind::Null);
  auto fw = newFirewall(Env::posix(), BackendKind::Null);
  auto sendTo = newSendTo(Env::posix(), BackendKind::Null);
  for (auto* c : {&tray.name, &notes.name, &awake.name, &open.name, &fw.name, &sendTo.name}) EXPECT_EQ(*c, "null");
  for (auto* c : {&tray.why, &notes.why, &awake.why, &open.why, &fw.why, &sendTo.why}) EXPECT_EQ(*c, "");

  bool called = false;
  TrayHooks hooks{[&](const std::string&) { called = true; }, [&] { called = true; }, [&] { return called = true; }};
  EXPECT_FALSE(tray.service->start(hooks, "Talmora Transfer")) << "no icon is shown";
  tray.service->stop();
  EXPECT_FALSE(notes.service->notify({"title", "text", [&] { called = true; }}));
  EXPECT_FALSE(awake.service->hold());
  EXPECT_FALSE(awake.service->held());
  awake.service->release();
  EXPECT_FALSE(open.service->openFolder("/tmp"));
  EXPECT_FALSE(open.service->openBrowser("http://localhost:8080/"));
  EXPECT_FALSE(fw.service->available());
  EXPECT_EQ(fw.service->allow(8080).error().key, "fw_failed");
  EXPECT_EQ(sendTo.service->add(sendToEntryFor("en")).error().key, "sendto_failed");
  EXPECT_FALSE(called) << "a null backend never calls back";
}

// Without a bus to reach, Auto still gives a working null backend and says why.
TEST(Platform, AutoWithoutABusFallsBackToNullWithAReason) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talmora-test-bus", 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/talmora-test-bus", 1);
  auto tray = newTray();
  auto notes = newNotifier();
  auto awake = newInhibitor();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(tray.service && notes.service && awake.service);
  EXPECT_EQ(tray.name, "null");
  EXPECT_EQ(notes.name, "null");
  EXPECT_EQ(awake.name, "null");
  EXPECT_NE(tray.why, "");
  EXPECT_NE(notes.why, "");
  EXPECT_NE(awake.why, "");
  EXPECT_FALSE(tray.service->start({}, "Talmora Transfer"));
}

}  // namespace
}  // namespace talmora::platform
