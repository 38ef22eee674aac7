// Sessions across restarts: the same settings keep the cookie valid, a new
// PIN from -pin ends every session.
#include <gtest/gtest.h>

#include "harness.h"

namespace talmora::itest {
namespace {

bool sessionAccepted(Client& c) {
  auto who = c.get("/api/whoami").json();
  auto plan = c.post("/api/plan", "{}");
  EXPECT_NE(plan.status, 0) << plan.error;
  // whoami and an auth route must agree.
  EXPECT_EQ(who["authed"].get<bool>(), plan.status != 401) << plan.body;
  return who["authed"].get<bool>();
}

TEST(Restart, CookieOutlivesARestartButNotANewPin) {
  Sandbox box;
  std::string cookie, pin;
  {
    auto p = Program::start(box);
    ASSERT_TRUE(p);
    pin = p->pin();
    Client c(p->port());
    ASSERT_EQ(c.login(pin).status, 200);
    cookie = c.cookies()["gladorvik"];
    EXPECT_TRUE(sessionAccepted(c));
  }
  {
    auto p = Program::start(box);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pin(), pin);
    Client c(p->port());
    c.cookies()["gladorvik"] = cookie;
    EXPECT_TRUE(sessionAccepted(c));
  }
  std::string newPin = pin == "24681357" ? "13572468" : "24681357";
  {
    Program::Options o;
    o.args = {"-pin", newPin};
    auto p = Program::start(box, o);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pin(), newPin);
    Client c(p->port());
    c.cookies()["gladorvik"] = cookie;
    EXPECT_FALSE(sessionAccepted(c));
    auto r = c.post("/api/plan", "{}");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json()["code"], "pin_required");
    EXPECT_EQ(c.login(pin).status, 403);
  }
  // The new PIN was saved: the next plain start keeps it.
  auto p = Program::start(box);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pin(), newPin);
}

}  // namespace
}  // namespace talmora::itest
