#include "app/settings.h"

#include <gtest/gtest.h>

#include "base/semver.h"

namespace quarvel::app {
namespace {

// The identity set once for the build is what the window shell reports to
// pages (name, version), what names the web view's data folders, and the
// colour the main window waits for the interface in.
TEST(Settings, CarryTheProductIdentity) {
  shell::Settings settings = shell_settings();
  EXPECT_EQ(settings.product_name, "Quarvel");
  EXPECT_EQ(settings.version, "1.0.0");
  std::optional<SemVer> version = parse_semver(settings.version);
  ASSERT_TRUE(version);
  EXPECT_EQ(std::tie(version->major, version->minor, version->patch), std::make_tuple(1u, 0u, 0u));
  EXPECT_EQ(settings.identifier, "com.quarvel.app");
  ASSERT_EQ(settings.windows.size(), 1u);
  EXPECT_EQ(settings.windows[0].background, "#f4f6f8");
}

}  // namespace
}  // namespace quarvel::app
