#include "base/log.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/utf8.h"

namespace quarvel {
namespace {

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

void append_hex(std::string& out, std::uint32_t value, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char text[8];
  int used = 0;
  do {
    text[used++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (used > 0) out.push_back(text[--used]);
}

void write_line(std::FILE* stream, std::string_view text) {
  std::string line = one_line(text);
  line.push_back('\n');
  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  // Line-buffered whatever the stream is attached to (a pipe included).
  std::fflush(stream);
}

}  // namespace

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = at;
    std::optional<char32_t> c = decode_utf8(text, at);
    if (!c) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(text[at++]), true);
      continue;
    }
    if (!is_control(*c)) {
      out.append(text, start, at - start);
      continue;
    }
    switch (*c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        out += "\\u{";
        append_hex(out, *c, false);
        out += "}";
    }
  }
  return out;
}

void log_line(std::string_view text) { write_line(stdout, text); }

void log_error_line(std::string_view text) { write_line(stderr, text); }

void flush_log() {
  std::lock_guard lock(log_mutex());
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace quarvel
