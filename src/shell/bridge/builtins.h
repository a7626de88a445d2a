#pragma once

// The window shell's built-in groups offered to pages beside the shell's
// commands, and the operations of each that the shell allows.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvel::shell::bridge {

// The window shell's own version, which pages may ask for.
inline constexpr const char* kShellVersion = "0.1.0";

struct BuiltinAnswer {
  bool ok = false;
  nlohmann::json value;
};
using BuiltinAnswerFn = std::function<void(BuiltinAnswer)>;

BuiltinAnswer allowed(nlohmann::json value);
BuiltinAnswer failed(std::string text);
BuiltinAnswer not_allowed(const std::string& group, const std::string& op);

struct AppInfo {
  std::string name;
  std::string version;
};

// dialog.open and dialog.save, read from the page's options. Answered with
// the chosen path, a list of paths (`multiple`), or null when cancelled.
struct FileDialogRequest {
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // "csv", or "*" for every file
  };
  bool save = false;
  bool folders = false;
  bool multiple = false;
  std::string title;
  std::string default_path;  // a folder, or a file to preselect / to name
  std::vector<Filter> filters;
};
FileDialogRequest file_dialog_request(const std::string& op, const nlohmann::json& options);

// shell.open of a text the open pattern allows: for the default handler.
struct OpenRequest {
  std::string text;
};

// A built-in request is answered at once, or needs the desktop.
using BuiltinOutcome = std::variant<BuiltinAnswer, FileDialogRequest, OpenRequest>;

// Every operation that needs no desktop is answered at once; dialogs and
// shell.open (only for texts matching `open_pattern`) are left to the caller.
// The file-system group is not among them: see run_fs.
BuiltinOutcome run_builtin(const AppInfo& app, const std::string& open_pattern,
                           const std::string& group, const std::string& op,
                           const nlohmann::json& args);

// The file-system group, which the core runs off the UI thread. Bytes
// (readFile, writeFile) travel as base64.
BuiltinAnswer run_fs(const std::string& op, const nlohmann::json& args);

}  // namespace quarvel::shell::bridge
