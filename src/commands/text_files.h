#pragma once

#include <string>

#include "base/result.h"

namespace quarvel::commands {

// The whole file at `path` (unchanged: relative to the current folder) as
// UTF-8 text, or the system's description of the failure.
Result<std::string> read_utf8_file(const std::string& path);
// Creates or truncates the file at `path` and writes `content` to it; the
// folder must exist.
Result<void> write_file(const std::string& path, const std::string& content);

// The page commands: log their lines and answer the command's error texts.
Result<std::string> read_text_file(const std::string& path);
Result<void> write_text_file(const std::string& path, const std::string& content);

}  // namespace quarvel::commands
