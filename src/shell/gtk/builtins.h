#pragma once

// The window shell's built-in groups offered to pages beside the shell's
// commands, and the operations of each that the shell allows.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace quarvel::shell::gtk {

// The window shell's own version, which pages may ask for.
inline constexpr const char* kShellVersion = "0.1.0";

// Bytes (fs.readFile, fs.writeFile) travel as base64 text.
struct BuiltinAnswer {
  bool ok = false;
  nlohmann::json value;
};

BuiltinAnswer allowed(nlohmann::json value);
BuiltinAnswer failed(std::string text);
BuiltinAnswer not_allowed(const std::string& group, const std::string& op);

// The operations that need no toolkit: app, fs, notification, and every
// refusal. Nothing for dialog.open, dialog.save and shell.open, which the
// toolkit answers later.
std::optional<BuiltinAnswer> run_plain_builtin(const Settings& settings, const std::string& group,
                                               const std::string& op, const nlohmann::json& args);

// The file-system group alone.
BuiltinAnswer run_fs(const std::string& op, const nlohmann::json& args);

}  // namespace quarvel::shell::gtk
