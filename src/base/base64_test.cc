/*
 * Checks the encoders and the decoder against fixed vectors, against texts that must be refused,
 * and against each other on generated bytes.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace quarvel {
namespace {

TEST(Base64, EncodesTheStandardVectorsInBothAlphabets) {
  // RFC 4648, section 10, and bytes that differ between the alphabets.
  struct Case {
    std::string_view bytes, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg=="},
      {"fo", "Zm8=", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg=="},
      {"fooba", "Zm9vYmE=", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string_view("\x00\xFF\xFEhi", 5), "AP/+aGk=", "AP_-aGk="},
      {"\xFB\xFF", "+/8=", "-_8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    auto back = base64_decode(c.standard);
    ASSERT_TRUE(back) << c.standard;
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64, RefusesEverythingButOnePaddedStandardReading) {
  // "Zh==" would give the same byte as "Zg==": 'h' is 33, whose low four bits are 0001 and lie
  // beyond that byte, so it is refused.
  for (std::string_view text : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm9vYg=a", "Zg==Zg==",
                                "AP_-aGk=", "Zm 9v", "=Zm9", "Zm9v\n", "Zm\x80v"}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
}

TEST(Base64, RoundTripsRandomBytes) {
  // The fixed seed gives the same bytes on each run; the sizes cover all three remainders of a
  // division by 3.
  std::mt19937 random(7);
  for (size_t size = 0; size < 300; ++size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
    // A two-character prefix makes the append start off a four-character boundary.
    std::string after = "1b";
    base64_append(after, bytes);
    EXPECT_EQ(after, "1b" + base64_encode(bytes));
  }
}

}  // namespace
}  // namespace quarvel
