/*
 * Turns a page's file dialog request into a chooser's settings, and the user's choice back into
 * JSON. file_chooser looks at the disk to decide what the default path means, any_case_glob makes
 * a pattern of one extension, and chosen_answer shapes the reply; none of them keeps state.
 */
#include "shell/runtime/file_chooser.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace quarvel::shell::runtime {

namespace fs = std::filesystem;

FileChooser file_chooser(const bridge::FileDialogRequest& request) {
  FileChooser chooser;
  chooser.mode = request.save      ? FileChooser::Mode::Save
                 : request.folders ? FileChooser::Mode::OpenFolder
                                   : FileChooser::Mode::Open;
  chooser.multiple = request.multiple;
  chooser.title = request.title;
  for (const auto& filter : request.filters) chooser.filters.push_back({filter.name, filter.extensions});

  const std::string& given = request.default_path;
  if (given.empty()) return chooser;
  std::error_code ignored;
  fs::path path = platform::path_from_utf8(given);
  if (fs::is_directory(path, ignored)) {
    chooser.folder = given;
    return chooser;
  }
  fs::path folder = path.parent_path();
  // A bare name such as "a.csv" has no parent path, so the current folder stands in.
  if (folder.empty()) folder = ".";
  if (fs::is_directory(folder, ignored)) chooser.folder = platform::path_to_utf8(folder);
  if (request.save) {
    // The last name of the path, a trailing separator or not.
    fs::path name = path.filename().empty() ? path.parent_path().filename() : path.filename();
    chooser.name = platform::path_to_utf8(name);
  } else if (fs::exists(path, ignored)) {
    chooser.file = given;
  }
  return chooser;
}

nlohmann::json chosen_answer(bool multiple, const std::optional<std::vector<std::string>>& paths) {
  if (!paths) return nullptr;
  if (multiple) return *paths;
  if (paths->empty()) return nullptr;
  return paths->front();
}

std::string any_case_glob(const std::string& extension) {
  if (extension == "*") return "*";
  std::string glob = "*.";
  for (char c : extension) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) {
      glob += '[';
      // ASCII letter cases differ only in bit 0x20: 'S' (0x53) gives 's' (0x73), then 'S' again.
      glob += static_cast<char>(c | 0x20);
      glob += static_cast<char>(c & ~0x20);
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A set of one character matches just that character; "]" works too, as it comes first in
      // its set.
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

}  // namespace quarvel::shell::runtime
