#include "commands/text_files.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/error.h"

namespace quarvel::commands {
namespace {

struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, Closer>;

Error system_error() { return Error{platform::system_error_text(platform::last_error())}; }

// A path with a NUL byte would silently name a shorter one.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }
const char kNulPath[] = "file name contained an unexpected NUL byte";

}  // namespace

Result<std::string> read_utf8_file(const std::string& path) {
  if (has_nul(path)) return Error{kNulPath};
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return system_error();
  // Unbuffered: large reads go straight into the text.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);

  // The size is only a hint (the file may change, or not be a regular file);
  // one byte more lets a single read meet the end of the file.
  std::error_code ignored;
  std::uintmax_t hint = std::filesystem::file_size(path, ignored);
  std::string text;
  text.resize(ignored ? 64 * 1024 : static_cast<size_t>(hint) + 1);
  size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    size_t got = std::fread(text.data() + used, 1, text.size() - used, file.get());
    used += got;
    if (std::ferror(file.get())) return system_error();
    if (std::feof(file.get())) break;
  }
  text.resize(used);
  if (!valid_utf8(text)) return Error{"stream did not contain valid UTF-8"};
  return text;
}

Result<void> write_file(const std::string& path, const std::string& content) {
  if (has_nul(path)) return Error{kNulPath};
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return system_error();
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  if (std::fwrite(content.data(), 1, content.size(), file.get()) != content.size()) {
    return system_error();
  }
  // Closing reports what the disk refused late (a full disk, a quota).
  if (std::fclose(file.release()) != 0) return system_error();
  return {};
}

Result<std::string> read_text_file(const std::string& path) {
  log_line("[Command] read_text_file: " + path);
  auto text = read_utf8_file(path);
  if (!text) {
    log_line("  \u274C Error reading file: " + text.error());
    return Error{"Failed to read file: " + text.error()};
  }
  log_line("  \u2705 File read: " + std::to_string(text->size()) + " bytes");
  return text;
}

Result<void> write_text_file(const std::string& path, const std::string& content) {
  log_line("[Command] write_text_file: " + path + " (" + std::to_string(content.size()) + " bytes)");
  auto written = write_file(path, content);
  if (!written) {
    log_line("  \u274C Error writing file: " + written.error());
    return Error{"Failed to write file: " + written.error()};
  }
  log_line("  \u2705 File written successfully");
  return {};
}

}  // namespace quarvel::commands
