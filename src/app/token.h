#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quarvel::app {

using RandomSource = std::function<void(std::uint8_t*, std::size_t)>;

inline constexpr std::size_t kTokenLength = 43;

// 43 characters drawn uniformly from the URL-safe Base64 alphabet.
std::string make_security_token(const RandomSource& random);

}  // namespace quarvel::app
