#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarvel {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates).
bool valid_utf8(std::string_view text);

// The character whose UTF-8 sequence starts at `at`, moving `at` past it;
// nothing (and `at` unchanged) when the bytes there are not one.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at);

}  // namespace quarvel
