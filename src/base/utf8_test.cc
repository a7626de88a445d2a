#include "base/utf8.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsMalformed) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9t\xC3\xA9", true},          // été
      {"\xE2\x9C\x85", true},               // U+2705
      {"\xF0\x9F\x98\x80", true},           // U+1F600
      {"caf\xE9", false},                   // Latin-1 é
      {"\xC3", false},                      // truncated
      {"\xC0\xAF", false},                  // overlong '/'
      {"\xED\xA0\x80", false},              // lone surrogate
      {"\xF4\x90\x80\x80", false},          // above U+10FFFF
      {"\x80", false},                      // stray continuation
      {"\xEF\xBB\xBF{}", true},             // a BOM is valid UTF-8
      // Faults after and across runs of eight ASCII bytes.
      {"0123456789abcdef\x80", false},
      {"01234567\xC3", false},
      {"0123456\xC3\xA9" "01234567", true},
      {"0123456\xE2\x82" "01234567", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace quarvel
