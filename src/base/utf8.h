#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates).
bool valid_utf8(std::string_view text);
// True when every byte of `text` is below 0x80.
bool ascii(std::string_view text);

// The character whose UTF-8 sequence starts at `at`, moving `at` past it;
// nothing (and `at` unchanged) when the bytes there are not one.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at);

// `text` with each character for which `shown_as_escape` holds written as
// "\0", "\t", "\r", "\n" or "\u{1b}", and each byte that is not UTF-8 as
// "\xFF"; with `quoting`, backslashes and double quotes as "\\" and "\"".
// Everything else is kept as it is.
std::string escape_text(std::string_view text, bool (*shown_as_escape)(char32_t), bool quoting);

// Invalid UTF-8 becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace quarvel
