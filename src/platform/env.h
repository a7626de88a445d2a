#pragma once

#include <optional>
#include <string>

namespace quarvel::platform {

// The variable's value, or nothing when it is unset or not valid Unicode.
std::optional<std::string> get_env(const std::string& name);

}  // namespace quarvel::platform
