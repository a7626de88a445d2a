#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

// RFC 4648 base64 with padding ("+/"), or its URL-safe alphabet ("-_").
std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);
// base64_encode's text appended to `text`.
void base64_append(std::string& text, std::string_view bytes);

// The bytes of a padded standard base64 text; nothing for any other text
// (wrong length, a character outside the alphabet, padding in the middle,
// non-zero bits after the last byte).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quarvel
