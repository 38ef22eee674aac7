#include "talmora/desk/geometry.h"

#include <gtest/gtest.h>

namespace talmora::desk {
namespace {

const Rect kPC{0, 0, 1920, 1080};
const Rect kMac{0, 0, 1440, 900};

TEST(Layout, NamesParseAndOpposites) {
  EXPECT_EQ(String(Layout::Left), "left");
  EXPECT_EQ(String(Layout::Below), "below");
  EXPECT_EQ(String(static_cast<Layout>(9)), "right");
  EXPECT_EQ(ParseLayout("above"), Layout::Above);
  EXPECT_EQ(ParseLayout("Left"), Layout::Right);
  EXPECT_EQ(ParseLayout(""), Layout::Right);
  EXPECT_EQ(Opposite(Layout::Left), Layout::Right);
  EXPECT_EQ(Opposite(Layout::Below), Layout::Above);
}

TEST(CrossingFrac, CrossesOnlyWithinTheMarginOfTheFacingEdge) {
  struct Case {
    Rect l;
    Layout layout;
    int64_t x, y;
    bool hit;
    double f;
  } cases[] = {
      {kPC, Layout::Left, 1, 540, true, 0.5},
      {kPC, Layout::Left, 0, 0, true, 0},
      {kPC, Layout::Left, 2, 540, false, 0},
      {kPC, Layout::Left, 1919, 540, false, 0},
      {kPC, Layout::Right, 1918, 270, true, 0.25},
      {kPC, Layout::Right, 1919, 1079, true, 1079.0 / 1080},
      {kPC, Layout::Right, 1917, 540, false, 0},
      {kPC, Layout::Above, 960, 1, true, 0.5},
      {kPC, Layout::Above, 960, 2, false, 0},
      {kPC, Layout::Below, 480, 1078, true, 0.25},
      {kPC, Layout::Below, 480, 1077, false, 0},
      {kPC, Layout::Left, 1, -50, true, 0},       // above the screen: clamped
      {kPC, Layout::Left, 1, 5000, true, 1},      // below it: clamped
      {{-1920, 0, 3840, 1080}, Layout::Left, -1919, 540, true, 0.5},
      {{0, 0, 0, 1080}, Layout::Left, 0, 540, false, 0},  // invalid screen
      {{0, 0, 1920, -1}, Layout::Below, 0, 5000, false, 0},
      {kPC, static_cast<Layout>(7), 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    auto h = CrossingFrac(c.l, c.layout, c.x, c.y, 1);
    EXPECT_EQ(h.hit, c.hit) << String(c.layout) << " " << c.x << "," << c.y;
    if (c.hit) EXPECT_DOUBLE_EQ(h.f, c.f) << String(c.layout) << " " << c.x << "," << c.y;
  }
}

TEST(EdgePoints, EntryAndHomePointsSitJustInsideTheirEdges) {
  struct Case {
    Layout layout;
    double f;
    Point entry;  // on kMac
    Point home;   // on kPC
  } cases[] = {
      {Layout::Left, 0.5, {1437, 450}, {2, 540}},
      {Layout::Right, 0.25, {2, 225}, {1917, 270}},
      {Layout::Above, 1.0, {1439, 897}, {1919, 2}},  // 1440 and 1920 clamp to the last pixel
      {Layout::Below, 0.0, {0, 2}, {0, 1077}},
      {Layout::Left, 7.0, {1437, 899}, {2, 1079}},   // f is clamped to [0, 1]
      {Layout::Right, -1.0, {2, 0}, {1917, 0}},
      {static_cast<Layout>(5), 0.5, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EntryPoint(kMac, c.layout, c.f), c.entry) << String(c.layout) << " " << c.f;
    EXPECT_EQ(HomePoint(kPC, c.layout, c.f), c.home) << String(c.layout) << " " << c.f;
  }
  // Home points lie just outside the crossing zone, entry points two pixels short of the exit edge.
  for (Layout l : {Layout::Left, Layout::Right, Layout::Above, Layout::Below}) {
    Point h = HomePoint(kPC, l, 0.5);
    EXPECT_FALSE(CrossingFrac(kPC, l, h.x, h.y, 1).hit) << String(l);
    Point e = EntryPoint(kMac, l, 0.5);
    EXPECT_FALSE(ExitFrac(kMac, l, e.x, e.y).hit) << String(l);
    const int64_t sx[] = {2, -2, 0, 0}, sy[] = {0, 0, 2, 2 * -1};
    EXPECT_TRUE(ExitFrac(kMac, l, e.x + sx[int(l)], e.y + sy[int(l)]).hit) << String(l);
  }
}

TEST(EdgePoints, ClampKeepsPointsOnScreensWithAnOffsetOrAFewPixels) {
  EXPECT_EQ(clampSpan(5, 10, 100), 10);
  EXPECT_EQ(clampSpan(500, 10, 100), 109);
  EXPECT_EQ(clampSpan(500, 10, 0), 10);
  EXPECT_EQ(EntryPoint({100, -900, 2, 2}, Layout::Left, 0.5), (Point{100, -899}));
  EXPECT_EQ(HomePoint({-1920, 0, 3840, 1080}, Layout::Right, 0.5), (Point{1917, 540}));
}

TEST(ExitFrac, LeavesAtTheEdgeFacingThisComputer) {
  struct Case {
    Layout layout;
    int64_t x, y;
    bool hit;
    double f;
  } cases[] = {
      {Layout::Left, 1439, 450, true, 0.5},  {Layout::Left, 1438, 450, false, 0},
      {Layout::Left, 0, 450, false, 0},      {Layout::Right, 0, 225, true, 0.25},
      {Layout::Right, -40, 2000, true, 1},   {Layout::Right, 1, 225, false, 0},
      {Layout::Above, 720, 899, true, 0.5},  {Layout::Above, 720, 898, false, 0},
      {Layout::Below, 360, 0, true, 0.25},   {Layout::Below, 360, 1, false, 0},
  };
  for (const auto& c : cases) {
    auto e = ExitFrac(kMac, c.layout, c.x, c.y);
    EXPECT_EQ(e.hit, c.hit) << String(c.layout) << " " << c.x << "," << c.y;
    if (c.hit) EXPECT_DOUBLE_EQ(e.f, c.f);
  }
}

TEST(ExitFrac, AnEmptyPeerScreenGivesAFiniteFraction) {
  // Before a hello arrives the peer's screen is all zeros.
  auto e = ExitFrac({}, Layout::Left, 5, 7);
  EXPECT_TRUE(e.hit);
  EXPECT_EQ(e.f, 1.0);
  e = ExitFrac({}, Layout::Right, 0, 0);
  EXPECT_TRUE(e.hit);
  EXPECT_EQ(e.f, 0.0);
  EXPECT_EQ(EntryPoint({}, Layout::Left, 0.5), (Point{0, 0}));
}

}  // namespace
}  // namespace talmora::desk
