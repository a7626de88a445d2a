/*
 * Escapes each text into a single line, then writes it together with its line feed in one call and
 * flushes, all under one mutex that standard output and standard error share.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "base/utf8.h"

namespace quarvel {
namespace {

// Built on first use, so logging works even during static initialisation elsewhere.
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

void write_line(std::FILE* stream, std::string_view text) {
  // Escaped before the lock is taken, so threads wait only for the write and flush.
  std::string line = one_line(text);
  line.push_back('\n');
  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  // Line-buffered whatever the stream is attached to (a pipe included).
  std::fflush(stream);
}

}  // namespace

std::string one_line(std::string_view text) { return escape_text(text, is_control, false); }

void log_line(std::string_view text) { write_line(stdout, text); }

void log_error_line(std::string_view text) { write_line(stderr, text); }

void flush_log() {
  std::lock_guard lock(log_mutex());
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace quarvel
