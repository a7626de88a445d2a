#pragma once

#include <string_view>

namespace quarvel {

// Writes one whole line (the text plus a line feed) to standard output or
// standard error. Lines from different threads never interleave.
void log_line(std::string_view text);
void log_error_line(std::string_view text);

// Flushes standard output; used before ending the process abruptly.
void flush_log();

}  // namespace quarvel
