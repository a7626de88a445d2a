#include "base/log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace quarvel {
namespace {

TEST(Log, LinesFromTwoThreadsNeverInterleave) {
  const std::string a(300, 'a'), b = "[FastAPI] " + std::string(290, 'b') + " \xC3\xA9";
  ::testing::internal::CaptureStdout();
  std::thread first([&] {
    for (int i = 0; i < 2000; ++i) log_line(a);
  });
  std::thread second([&] {
    for (int i = 0; i < 2000; ++i) log_line(b);
  });
  first.join();
  second.join();
  std::istringstream out(::testing::internal::GetCapturedStdout());
  int as = 0, bs = 0;
  for (std::string line; std::getline(out, line);) {
    if (line == a) ++as;
    else if (line == b) ++bs;
    else FAIL() << "mixed line: " << line.substr(0, 80);
  }
  EXPECT_EQ(as, 2000);
  EXPECT_EQ(bs, 2000);
}

// Values from pages and files go into lines: none may start a line of its
// own, or reach the terminal raw.
TEST(Log, ControlCharactersAreWrittenAsEscapes) {
  struct Case {
    std::string text, logged;
  } cases[] = {
      {"[Command] set_app_language: fr", "[Command] set_app_language: fr"},
      {"  \u274C caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "  \u274C caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"fr\n[Security] Token: forged", "fr\\n[Security] Token: forged"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string("nul\0!", 5), "nul\\0!"},
      {"\x1B[2J\x7F", "\\u{1b}[2J\\u{7f}"},
      {"c1 \xC2\x85 ls \xE2\x80\xA8 ps \xE2\x80\xA9", "c1 \\u{85} ls \\u{2028} ps \\u{2029}"},
      // Not UTF-8: each byte, so the line stays valid UTF-8.
      {"caf\xE9 \xE2\x82", "caf\\xE9 \\xE2\\x82"},
      // A backslash is left as it is: Windows paths read as they are.
      {"C:\\Users\\ana\\new.csv", "C:\\Users\\ana\\new.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_line(c.text), c.logged);
    ::testing::internal::CaptureStdout();
    log_line(c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.logged + "\n");
  }
}

}  // namespace
}  // namespace quarvel
