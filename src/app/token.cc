#include "app/token.h"

#include <array>

namespace quarvel::app {

std::string make_security_token(const RandomSource& random) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::array<std::uint8_t, kTokenLength> bytes;
  random(bytes.data(), bytes.size());
  std::string token;
  token.reserve(kTokenLength);
  // 256 is a multiple of 64, so the low six bits of a uniform byte are uniform.
  for (std::uint8_t byte : bytes) token.push_back(kAlphabet[byte & 63]);
  bytes.fill(0);
  return token;
}

}  // namespace quarvel::app
