#include "commands/text_files.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/error.h"
#include "platform/temp_name.h"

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

namespace {

// Opens `path` for writing, truncating it; unbuffered so that every failure
// shows at the write that met it.
Result<File> open_for_writing(const std::string& path, const char* mode) {
  File file(std::fopen(path.c_str(), mode));
  if (!file) return system_error();
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

Result<void> write_and_close(File file, const std::string& content) {
  if (std::fwrite(content.data(), 1, content.size(), file.get()) != content.size()) {
    return system_error();
  }
  // Closing reports what the disk refused late (a full disk, a quota).
  if (std::fclose(file.release()) != 0) return system_error();
  return {};
}


}  // namespace

Result<void> write_file(const std::string& path, const std::string& content) {
  if (has_nul(path)) return Error{kNulPath};
  namespace fs = std::filesystem;
  // A regular file, or a name not taken yet, gets the bytes through a
  // temporary file renamed over it: a full disk or a failed write then
  // leaves the former content whole instead of a truncated file. A link
  // keeps pointing where it did, and the file keeps its mode.
  std::error_code error;
  fs::path target = path;
  bool direct = target.filename().empty();
  if (fs::is_symlink(target, error)) {
    target = fs::canonical(path, error);
    direct = direct || static_cast<bool>(error);  // a dangling link is written through
  }
  fs::file_status status = fs::status(target, error);
  bool exists = fs::is_regular_file(status);
  if (!direct && (exists || status.type() == fs::file_type::not_found)) {
    std::string temporary = platform::temporary_sibling(target).string();
    if (auto file = open_for_writing(temporary, "wbx")) {
      auto written = write_and_close(std::move(*file), content);
      std::error_code ignored;
      if (written && exists) fs::permissions(temporary, status.permissions(), ignored);
      if (written) {
        fs::rename(temporary, target, error);
        if (error) written = Error{platform::system_error_text(error.value())};
      }
      if (!written) fs::remove(temporary, ignored);
      return written;
    }
    // Nothing can be made beside it (a missing or read-only folder): the
    // direct write below fails the same way, or still updates a writable
    // file in a folder that is not.
  }
  auto file = open_for_writing(path, "wb");
  if (!file) return Error{file.error()};
  return write_and_close(std::move(*file), content);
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
