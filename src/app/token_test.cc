#include "app/token.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/random.h"

namespace quarvel::app {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(SecurityToken, HasFortyThreeUrlSafeCharactersAndDiffersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string token = make_security_token(platform::secure_random);
    ASSERT_EQ(token.size(), kTokenLength);
    EXPECT_EQ(token.find_first_not_of(kAlphabet), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SecurityToken, MapsEveryByteValueOntoTheAlphabetEvenly) {
  // Feeding each byte value once must hit every character exactly four times:
  // no character is favoured by the mapping.
  int next = 0;
  std::map<char, int> counts;
  for (int round = 0; round < 6; ++round) {
    std::string token = make_security_token([&](std::uint8_t* data, std::size_t size) {
      for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(next++ % 256);
    });
    for (char c : token) ++counts[c];
  }
  // 6 tokens x 43 = 258 bytes: values 0..255 once, then 0 and 1 again.
  ASSERT_EQ(counts.size(), 64u);
  for (char c : kAlphabet) {
    int expected = 4 + (c == 'A' || c == 'B' ? 1 : 0);
    EXPECT_EQ(counts[c], expected) << c;
  }
}

TEST(SecurityToken, EveryCharacterIsEquallyLikelyOverManyTokens) {
  // 100,000 tokens from the system's generator; the counts of the 64
  // characters must pass a chi-square test at the 1% level (63 degrees of
  // freedom: 92.010). A sound generator fails such a test once in a hundred
  // runs, so a failing sample is drawn again and only two failures in a row
  // (one in ten thousand by chance) count against it.
  constexpr double kCritical = 92.010;
  auto sample = [] {
    std::map<char, long> counts;
    for (int i = 0; i < 100000; ++i) {
      for (char c : make_security_token(platform::secure_random)) ++counts[c];
    }
    EXPECT_EQ(counts.size(), 64u);
    const double expected = 100000.0 * kTokenLength / 64;
    double statistic = 0;
    for (char c : kAlphabet) statistic += (counts[c] - expected) * (counts[c] - expected) / expected;
    return statistic;
  };
  double first = sample();
  if (first <= kCritical) return;
  EXPECT_LE(sample(), kCritical) << "first sample: " << first;
}

}  // namespace
}  // namespace quarvel::app
