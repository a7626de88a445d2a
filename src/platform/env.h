#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarvel::platform {

// The variable's value, or nothing when it is unset or not valid Unicode.
std::optional<std::string> get_env(const std::string& name);

// A process environment: "NAME=value" entries, in the system's order.
using Environment = std::vector<std::string>;

// This process's environment as it is now. Taken before anything in the
// process changes it, it is the environment the shell was started with,
// which the processes it starts inherit.
Environment current_environment();

}  // namespace quarvel::platform
