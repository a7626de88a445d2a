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

}  // namespace
}  // namespace quarvel
