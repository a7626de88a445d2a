#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quarvel {
namespace {

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

void write_line(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  // Line-buffered whatever the stream is attached to (a pipe included).
  std::fflush(stream);
}

}  // namespace

void log_line(std::string_view text) { write_line(stdout, text); }

void log_error_line(std::string_view text) { write_line(stderr, text); }

void flush_log() {
  std::lock_guard lock(log_mutex());
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace quarvel
