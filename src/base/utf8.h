#pragma once

#include <string_view>

namespace quarvel {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates).
bool valid_utf8(std::string_view text);

}  // namespace quarvel
