// The quoted form of a path in the log lines, on any bytes. It must stay one
// printable, valid UTF-8 line between quotes, and undoing its escapes must
// give back the path's exact bytes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "server/locator.h"

namespace {

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The bytes the quoted form stands for, or nothing when it is not well formed.
std::optional<std::string> unquote(const std::string& quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '"') return std::nullopt;  // an unescaped quote inside
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i + 1 >= quoted.size()) return std::nullopt;
    switch (quoted[i]) {
      case '0': out += '\0'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        if (i + 3 >= quoted.size()) return std::nullopt;
        out += static_cast<char>(std::stoul(quoted.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      }
      case 'u': {
        std::size_t close = quoted.find('}', i);
        if (quoted[i + 1] != '{' || close == std::string::npos) return std::nullopt;
        append_utf8(out, static_cast<std::uint32_t>(std::stoul(quoted.substr(i + 2, close - i - 2), nullptr, 16)));
        i = close;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string quoted = quarvel::server::quoted_path(std::filesystem::path(bytes));
  if (!quarvel::valid_utf8(quoted)) std::abort();
  for (unsigned char c : quoted) {
    if (c < 0x20 || c == 0x7F) std::abort();  // a control character reached the log
  }
  auto back = unquote(quoted);
  if (!back || *back != bytes) std::abort();
  return 0;
}
