#pragma once

#include <string>

#include "base/result.h"

namespace quarvel::commands {

// The page commands: log their lines and answer the command's error texts.
// Paths are used unchanged (a relative one from the current folder).
Result<std::string> read_text_file(const std::string& path);
Result<void> write_text_file(const std::string& path, const std::string& content);

}  // namespace quarvel::commands
