#pragma once

#include <filesystem>
#include <optional>

namespace quarvel::platform {

// The running executable's canonical path, if the system can tell it.
std::optional<std::filesystem::path> current_exe();

}  // namespace quarvel::platform
