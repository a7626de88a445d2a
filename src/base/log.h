#pragma once

#include <string>
#include <string_view>

namespace quarvel {

// Writes one whole line (the text plus a line feed) to standard output or
// standard error. Lines from different threads never interleave. The text is
// written as one_line() gives it, so that a value from a page or a file
// cannot start a line of its own.
void log_line(std::string_view text);
void log_error_line(std::string_view text);

// `text` with every control character (C0, DEL, C1, the line and paragraph
// separators) written as an escape: "\n", "\r", "\t", "\0" or "\u{1b}", and
// each byte that is not UTF-8 as "\xFF". Any other text is unchanged.
std::string one_line(std::string_view text);

// Flushes standard output; used before ending the process abruptly.
void flush_log();

}  // namespace quarvel
