#pragma once

#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_native.h"

namespace quarvel::shell::gtk {

// The shell's two schemes on `context`: its embedded pages (each with its
// content policy) and the local files of admitted pages, as the runtime
// decides them.
void register_schemes(WebKitWebContext* context, GtkNative& native);

}  // namespace quarvel::shell::gtk
