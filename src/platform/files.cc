/*
 * Converts paths to and from UTF-8 and adds a UTF-8 check to read_file.
 */
#include "platform/files.h"

#include "base/utf8.h"

namespace quarvel::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
  // A char8_t string is taken as UTF-8 on every platform; a plain char one would be read in the
  // system's narrow encoding.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  Result<std::string> bytes = read_file(path, max_bytes);
  // A failed read skips this check and keeps its own error.
  if (bytes && !valid_utf8(*bytes)) return Error{"stream did not contain valid UTF-8"};
  return bytes;
}

std::string too_large_text(std::uint64_t max_bytes) {
  return "file too large to read: more than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace quarvel::platform
