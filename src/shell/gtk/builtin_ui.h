#pragma once

// The built-in operations that go through the desktop: file choosers and
// the default handler for a text. Both answer later, from the event loop.

#include <gtk/gtk.h>

#include <functional>

#include "shell/gtk/builtins.h"

namespace quarvel::shell::gtk {

using AnswerFn = std::function<void(const BuiltinAnswer&)>;

// dialog.open / dialog.save: the chosen path(s), or null when cancelled.
void show_file_dialog(GtkWindow* parent, const std::string& op, const nlohmann::json& options,
                      AnswerFn answer);

// shell.open: only texts that `pattern` matches from the start.
void open_with_default_handler(const std::string& pattern, const nlohmann::json& args,
                               AnswerFn answer);

}  // namespace quarvel::shell::gtk
