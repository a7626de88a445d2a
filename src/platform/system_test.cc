// The small system services, on every system.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/exe.h"
#include "platform/testing/system.h"

namespace quarvel::platform {
namespace {

using testing::ScopedEnv;

TEST(SystemErrorText, DescribesACodeInItsOwnCategory) {
  // The C library's codes, which the standard library reports for file
  // operations on Windows too, by their own texts.
  std::error_code missing(ENOENT, std::generic_category());
  EXPECT_EQ(system_error_text(missing),
            std::generic_category().message(ENOENT) + " (os error " + std::to_string(ENOENT) + ")");
  // The system's own, as the system describes them.
  std::error_code own(2, std::system_category());
  EXPECT_EQ(system_error_text(own), system_error_text(2));

  std::string text = system_error_text(2);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << text;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  // A code the system has no text for still makes a line.
  std::string unknown = system_error_text(0x7654321);
  EXPECT_TRUE(unknown.ends_with(" (os error " + std::to_string(0x7654321) + ")")) << unknown;
  EXPECT_EQ(unknown.find_first_of("\r\n"), std::string::npos) << unknown;
}

TEST(GetEnv, ReadsUtf8AndTellsEmptyFromUnsetAndPassesOverWhatIsNotUnicode) {
  {
    ScopedEnv set("QUARVEL_ENV_TEST", "café ☕");
    EXPECT_EQ(get_env("QUARVEL_ENV_TEST"), "café ☕");
#ifdef _WIN32
    // Names are the same in any letter case there.
    EXPECT_EQ(get_env("quarvel_env_test"), "café ☕");
#endif
  }
  EXPECT_EQ(get_env("QUARVEL_ENV_TEST"), std::nullopt);
  {
    ScopedEnv set("QUARVEL_ENV_TEST", "");
    EXPECT_EQ(get_env("QUARVEL_ENV_TEST"), "");
  }
  {
    ScopedEnv set("QUARVEL_ENV_TEST", std::string(10000, 'x'));
    EXPECT_EQ(get_env("QUARVEL_ENV_TEST"), std::string(10000, 'x'));
  }
  {
    auto set = ScopedEnv::not_unicode("QUARVEL_ENV_TEST");
    EXPECT_EQ(get_env("QUARVEL_ENV_TEST"), std::nullopt);
  }
}

TEST(CurrentExe, IsTheRunningTestProgram) {
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute()) << *exe;
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe)) << *exe;
  EXPECT_EQ(exe->stem(), "platform_tests");
}

}  // namespace
}  // namespace quarvel::platform
