#include "shell/first_frame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel::shell {
namespace {

// A font's normal line height, as a backend would measure it: here 1.25
// times its size.
double fake_line_height(const Font& font) { return std::round(font.size * 1.25); }

FrameRow row(double above, double size, double below, double min_height = 0) {
  FrameRow r;
  r.space_above = above;
  r.font.size = size;
  r.space_below = below;
  r.min_height = min_height;
  return r;
}

TEST(FirstFrameTest, ColumnIsCentredAndFooterSitsOnTheBottomEdge) {
  FirstFrame frame;
  // 10 + 40 + 5, then 8 + max(20, 15) + 7: 90 px high in all.
  frame.column = {row(10, 32, 5), row(8, 12, 7, 20)};
  frame.footer = {row(0, 8, 20), row(4, 16, 2)};

  auto placed = place_rows(frame, 350, fake_line_height);
  ASSERT_EQ(placed.size(), 4u);
  struct Expect {
    double top, height;
  } expected[] = {
      {130 + 10, 40},         // the column starts at (350 - 90) / 2
      {130 + 55 + 8, 20},     // the minimum height wins over the 15 px line
      {350 - 20 - 10, 10},    // 20 px above the bottom edge
      {350 - 30 - 2 - 20, 20},  // stacked above the previous footer row
  };
  for (size_t i = 0; i < placed.size(); ++i) {
    EXPECT_DOUBLE_EQ(placed[i].top, expected[i].top) << i;
    EXPECT_DOUBLE_EQ(placed[i].height, expected[i].height) << i;
  }
  EXPECT_EQ(placed[1].row, &frame.column[1]);
  EXPECT_EQ(placed[3].row, &frame.footer[1]);
}

TEST(FirstFrameTest, ColumnTallerThanTheWindowStartsAboveIt) {
  FirstFrame frame;
  frame.column = {row(0, 80, 0)};
  auto placed = place_rows(frame, 50, fake_line_height);
  EXPECT_DOUBLE_EQ(placed[0].top, -25);
}

TEST(FirstFrameTest, TextSitsOnItsLineBoxsBaselineCentredWithItsSpacing) {
  // Ascent 14.6, descent 3.4, line height 21.2: 15 + 3 and a 3 px gap,
  // half of it above the ascent.
  LineBox line = line_box(14.6, 3.4, 21.2);
  EXPECT_DOUBLE_EQ(line.height, 21);
  EXPECT_DOUBLE_EQ(line.baseline, 16.5);
  EXPECT_DOUBLE_EQ(line_box(14.6, 3.4, 16).height, 18) << "no negative gap";

  FrameRow text = row(0, 16, 0);
  text.letter_spacing = 2;
  PlacedRow placed{&text, 100, 30};
  TextPlace place = place_text(placed, 500, 120, line);
  EXPECT_DOUBLE_EQ(place.width, 122);
  EXPECT_DOUBLE_EQ(place.x, 189);
  EXPECT_DOUBLE_EQ(place.baseline, 100 + 4.5 + 16.5);
}

TEST(FirstFrameTest, GradientLineEndsOnTheCornersItRunsBetween) {
  struct Case {
    double angle, width, height;
    GradientLine line;
  } cases[] = {
      {180, 500, 350, {250, 0, 250, 350}},  // CSS's default: top to bottom
      {90, 500, 350, {0, 175, 500, 175}},
      {0, 100, 40, {50, 40, 50, 0}},
  };
  for (const auto& c : cases) {
    GradientLine got = gradient_line(c.angle, c.width, c.height);
    EXPECT_NEAR(got.x0, c.line.x0, 1e-9) << c.angle;
    EXPECT_NEAR(got.y0, c.line.y0, 1e-9) << c.angle;
    EXPECT_NEAR(got.x1, c.line.x1, 1e-9) << c.angle;
    EXPECT_NEAR(got.y1, c.line.y1, 1e-9) << c.angle;
  }
  // At 135 degrees on a 500 x 350 box the top-left corner is at offset 0 and
  // the bottom-right corner at offset 1: both lie on the perpendiculars
  // through the line's ends.
  GradientLine diagonal = gradient_line(135, 500, 350);
  auto offset = [&](double x, double y) {
    double lx = diagonal.x1 - diagonal.x0, ly = diagonal.y1 - diagonal.y0;
    return ((x - diagonal.x0) * lx + (y - diagonal.y0) * ly) / (lx * lx + ly * ly);
  };
  EXPECT_NEAR(offset(0, 0), 0, 1e-9);
  EXPECT_NEAR(offset(500, 350), 1, 1e-9);
  // The other two corners sit symmetrically about the middle.
  EXPECT_NEAR(offset(500, 0) + offset(0, 350), 1, 1e-9);
}

}  // namespace
}  // namespace quarvel::shell
