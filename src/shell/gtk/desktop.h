#pragma once

// The built-in operations that go through the desktop: file choosers and
// the default handler for a text. Both answer later, from the event loop.

#include <gtk/gtk.h>

#include <string>

#include "shell/bridge/builtins.h"

namespace quarvel::shell::gtk {

// dialog.open / dialog.save: the chosen path(s), or null when cancelled.
void show_file_chooser(GtkWindow* parent, const bridge::FileDialogRequest& request,
                       bridge::BuiltinAnswerFn answer);

// shell.open, for a text the core has already allowed.
void open_uri(const std::string& text, bridge::BuiltinAnswerFn answer);

}  // namespace quarvel::shell::gtk
