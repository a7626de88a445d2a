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
  // characters go through a chi-square test (63 degrees of freedom). The
  // critical value is the one-in-a-million level (131.37) and a sample over
  // it is drawn again, so a sound generator fails this about once in 10^12
  // runs. At the 1% level with one redraw it failed a CI run (96.5, then
  // 107.2): one run in ten thousand is too often for a test run this often.
  // What this test is for still fails at once: a buffer filled only in part,
  // or a mapping that favours some characters, puts the statistic in the
  // thousands at this sample size.
  constexpr double kCritical = 131.37;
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
