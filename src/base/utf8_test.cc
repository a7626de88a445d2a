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

// A byte of 0x80 or more is found wherever it falls, in the blocks of 32
// bytes taken at once or in the tail after them.
TEST(Utf8, AsciiMeansNoByteFrom0x80) {
  for (size_t size = 0; size < 70; ++size) {
    std::string text(size, 'a');
    EXPECT_TRUE(ascii(text)) << size;
    for (size_t at = 0; at < size; ++at) {
      text[at] = '\x80';
      EXPECT_FALSE(ascii(text)) << size << " " << at;
      text[at] = '\x7F';
    }
  }
}

// The wide Windows APIs' text: every character round-trips; what cannot be
// carried becomes U+FFFD, one for each byte or unit that starts none.
TEST(Utf16, ConvertsBothWaysAndReplacesWhatIsMalformed) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } round_trips[] = {
      {"", u""},
      {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : round_trips) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << testing::PrintToString(c.utf8);
  }
  EXPECT_EQ(utf8_to_utf16("caf\xE9!"), u"caf\uFFFD!");
  EXPECT_EQ(utf8_to_utf16("\xE2\x82"), u"\uFFFD\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // a surrogate's bytes
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xDE00), char16_t(0xD83D)}),
            "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quarvel
