#include "shell/automation.h"

#include <gtest/gtest.h>

namespace quarvel::shell {
namespace {

// A driven shell is relaunched undriven; every other argument and variable
// goes on as it came, in order.
TEST(RelaunchRecord, DropsTheDriverOnlyUnderAutomation) {
  const std::vector<std::string> environment = {
      "LANG=fr_FR.UTF-8", "WEBKIT_INSPECTOR_SERVER=127.0.0.1:4444", "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:4445",
      "WEBKIT_INSPECTOR_SERVERS=kept", "XWEBKIT_INSPECTOR_SERVER=kept", "NO_VALUE"};
  const std::vector<std::string> undriven = {"LANG=fr_FR.UTF-8", "WEBKIT_INSPECTOR_SERVERS=kept",
                                             "XWEBKIT_INSPECTOR_SERVER=kept", "NO_VALUE"};
  struct Case {
    std::vector<std::string> args, relaunched;
    bool driven;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{"--automation"}, {}, true},
      {{"--x", "--automation", "two words", "--automation"}, {"--x", "two words"}, true},
      {{"--automation=1", "two words"}, {"--automation=1", "two words"}, false},
      {{" --automation", "--Automation"}, {" --automation", "--Automation"}, false},
  };
  for (const auto& [args, relaunched, driven] : cases) {
    StartupRecord record{"/opt/quarvel/quarvel", args, environment};
    StartupRecord again = relaunch_record(record);
    EXPECT_EQ(again.executable, record.executable);
    EXPECT_EQ(again.args, relaunched) << ::testing::PrintToString(args);
    EXPECT_EQ(again.environment, driven ? undriven : environment) << ::testing::PrintToString(args);
    EXPECT_EQ(automation_asked(args), driven) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace quarvel::shell
