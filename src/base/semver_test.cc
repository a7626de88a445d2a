/*
 * Checks parse_semver from both sides: one table of accepted texts with every part compared, and
 * one of texts it must refuse. Two compile-time assertions at the end make the build itself fail
 * if the parser can no longer run in a constant expression.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

// The parser cuts at the first '+' before it looks for '-', so "1.0.0+001.exp-sha.5114f85" keeps
// its hyphen inside the build and has no pre-release.
TEST(SemVer, ReadsVersionsWithTheirParts) {
  struct Case {
    std::string_view text;
    std::uint64_t major, minor, patch;
    std::string_view pre_release, build;
  } cases[] = {
      {"1.0.0", 1, 0, 0, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0-rc.1+build.1", 1, 0, 0, "rc.1", "build.1"},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0+001.exp-sha.5114f85", 1, 0, 0, "", "001.exp-sha.5114f85"},  // build may lead with 0
      {"1.0.0-beta+exp.sha-1", 1, 0, 0, "beta", "exp.sha-1"},
      {"18446744073709551615.0.0", 18446744073709551615u, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    std::optional<SemVer> version = parse_semver(c.text);
    // ASSERT, not EXPECT: the lines below dereference the optional, which must not be empty.
    ASSERT_TRUE(version) << c.text;
    EXPECT_EQ(version->major, c.major) << c.text;
    EXPECT_EQ(version->minor, c.minor) << c.text;
    EXPECT_EQ(version->patch, c.patch) << c.text;
    EXPECT_EQ(version->pre_release, c.pre_release) << c.text;
    EXPECT_EQ(version->build, c.build) << c.text;
  }
}

// A hyphen starts a pre-release wherever it stands: "1.-1.0" leaves only "1." for the numbers and
// fails for want of a second dot.
TEST(SemVer, RefusesTextsThatAreNotExactlyAVersion) {
  for (std::string_view text : {
           "", "1", "1.0", "1.0.0.0", "1..0", ".1.0", "1.0.",
           "v1.0.0", " 1.0.0", "1.0.0 ", "1.0.0\n", "1,0,0",
           "01.0.0", "1.00.0", "1.0.01",                         // leading zeros
           "-1.0.0", "1.-1.0", "a.b.c", "1.0.x",
           "18446744073709551616.0.0",                           // over 64 bits
           "1.0.0-", "1.0.0+", "1.0.0-+b", "1.0.0-alpha..1", "1.0.0-alpha.",
           "1.0.0-01", "1.0.0-alpha.01",                         // numeric pre-release with a leading zero
           "1.0.0-al_pha", "1.0.0-é", "1.0.0+b+c", "1.0.0+b..c",
       }) {
    // PrintToString shows the line feed in "1.0.0\n" as an escape, so the failing text can be
    // recognised.
    EXPECT_FALSE(parse_semver(text)) << testing::PrintToString(std::string(text));
  }
  // An embedded NUL is not a version either.
  EXPECT_FALSE(parse_semver(std::string_view("1.0.0\0", 6)));
}

// The product's version is checked by the compiler: the parser must work there too.
static_assert(parse_semver("1.2.3-rc.1+b")->patch == 3);
static_assert(!parse_semver("1.2"));

}  // namespace
}  // namespace quarvel
