#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "prefs/config.h"

namespace quarvel::prefs {

// The record in a config.json, or nothing when the text is unusable: not
// UTF-8, a byte-order mark, not JSON, not an object, "language" missing,
// repeated or not a string, or anything but whitespace after the value.
std::optional<AppConfig> parse_config(std::string_view text);

// The written form: "{", LF, two spaces, "language": "<code>", LF, "}".
Result<std::string> format_config(const AppConfig& config);

}  // namespace quarvel::prefs
