#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quarvel::commands {

// The string argument `key` of `command`, or the bridge's error for a
// missing or mistyped one. Arguments that are not an object have no keys.
Result<const std::string*> string_arg(const nlohmann::json& args, const std::string& key,
                                      const std::string& command);

// What a JSON reader says when it finds `value` where a string belongs,
// e.g. "invalid type: integer `5`, expected a string".
std::string not_a_string(const nlohmann::json& value);

}  // namespace quarvel::commands
