/*
 * Checks the splash window's first frame against the real embedded page, so a change to that
 * page's values shows up here. One test compares the values taken over; the other spoils a copy of
 * the page and expects an error that names the spoiled value. No window is opened.
 */
#include "app/splash_frame.h"

#include <gtest/gtest.h>

namespace quarvel::app {
namespace {

TEST(SplashFrameTest, TheSplashPageGivesItsBackgroundNameAndVersion) {
  auto frame = splash_first_frame(pages::page_facts("/splash.html"));
  ASSERT_TRUE(frame) << frame.error();

  EXPECT_EQ(frame->background.angle, 135);
  ASSERT_EQ(frame->background.stops.size(), 3u);
  EXPECT_EQ(frame->background.stops[0].colour, "#1e3c72");
  EXPECT_EQ(frame->background.stops[1].colour, "#2a5298");
  EXPECT_EQ(frame->background.stops[2].colour, "#7e22ce");

  // Drawn: the product name in the column, the version label at the foot;
  // the rows between only take their room.
  std::vector<std::string> drawn;
  for (const auto& row : frame->column) drawn.push_back(row.text);
  // The subtitle and status rows are given no text, so their empty strings show that they only
  // hold space.
  EXPECT_EQ(drawn, (std::vector<std::string>{"Quarvel", "", ""}));
  ASSERT_EQ(frame->footer.size(), 1u);
  EXPECT_EQ(frame->footer[0].text, "Version 1.0.5");

  const auto& logo = frame->column[0];
  EXPECT_EQ(logo.font.family, "'Segoe UI', Tahoma, Geneva, Verdana, sans-serif");
  EXPECT_EQ(logo.font.size, 56);
  EXPECT_EQ(logo.font.weight, 700);
  // A negative number must survive the reading, since it draws the letters closer together.
  EXPECT_EQ(logo.letter_spacing, -2);
  EXPECT_EQ(logo.fill.stops.back().colour, "#a5b4fc");
  EXPECT_EQ(frame->footer[0].fill.stops[0].colour, "rgba(255, 255, 255, 0.4)");
  EXPECT_EQ(frame->footer[0].space_below, 20);
}

TEST(SplashFrameTest, AMissingOrUnreadableValueIsNamed) {
  pages::PageFacts page = pages::page_facts("/splash.html");
  struct Case {
    std::string name, value, error;
  } cases[] = {
      {"--logo-size", "", "Cannot draw the splash window: the splash page has no --logo-size"},
      {"--logo-size", "large", "Cannot draw the splash window: the splash page's --logo-size is not a number"},
      {"--panel-padding", "40em", "Cannot draw the splash window: the splash page's --panel-padding is not a number"},
  };
  // Each round changes a new copy, so exactly one value is wrong and the error cannot come from an
  // earlier case.
  for (const auto& c : cases) {
    pages::PageFacts changed = page;
    // An empty value in the table means that the property is removed, not that it is set to
    // nothing.
    if (c.value.empty()) {
      changed.properties.erase(c.name);
    } else {
      // For 40em the number reader stops after 40, and the leftover em is what makes it an error;
      // only px and deg are stripped.
      changed.properties[c.name] = c.value;
    }
    auto frame = splash_first_frame(changed);
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error(), c.error);
  }
  pages::PageFacts no_version = page;
  // Element texts are kept apart from the properties and have their own error wording.
  no_version.texts.erase("version");
  EXPECT_EQ(splash_first_frame(no_version).error(),
            "Cannot draw the splash window: the splash page has no text of class version");
}

}  // namespace
}  // namespace quarvel::app
