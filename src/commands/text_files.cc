/*
 * Reads and writes whole text files for the page commands, logging the request and its outcome,
 * and turns a platform error into one with a fixed message prefix.
 */
#include "commands/text_files.h"

#include "base/log.h"
#include "platform/files.h"
#include "shell/shell.h"

namespace quarvel::commands {

Result<std::string> read_text_file(const std::string& path) {
  log_line("[Command] read_text_file: " + path);
  // Bounded by what the answer can carry: a larger text would reach no page.
  auto text = platform::read_utf8_file(platform::path_from_utf8(path), shell::kMaxAnswerTextBytes);
  // The log gets the bare platform reason, while the caller gets it behind the prefix: "X" comes
  // back as "Failed to read file: X".
  if (!text) {
    log_line("  \u274C Error reading file: " + text.error());
    return Error{"Failed to read file: " + text.error()};
  }
  log_line("  \u2705 File read: " + std::to_string(text->size()) + " bytes");
  return text;
}

Result<void> write_text_file(const std::string& path, const std::string& content) {
  log_line("[Command] write_text_file: " + path + " (" + std::to_string(content.size()) + " bytes)");
  auto written = platform::write_file(platform::path_from_utf8(path), content);
  if (!written) {
    log_line("  \u274C Error writing file: " + written.error());
    return Error{"Failed to write file: " + written.error()};
  }
  log_line("  \u2705 File written successfully");
  return {};
}

}  // namespace quarvel::commands
