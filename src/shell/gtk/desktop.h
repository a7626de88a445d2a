#pragma once

// The built-in operations that go through the desktop: file choosers and
// the default handler for a text. Both answer later, from the event loop.

#include <gtk/gtk.h>

#include <string>

#include "shell/runtime/native.h"

namespace quarvel::shell::gtk {

// A modal chooser over `parent` (none when null).
void show_file_chooser(GtkWindow* parent, const runtime::FileChooser& chooser, runtime::Native::Chosen chosen);

// For a text the runtime has already allowed.
void open_uri(const std::string& text, runtime::Native::Opened done);

}  // namespace quarvel::shell::gtk
