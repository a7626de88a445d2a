#pragma once

// What every page of a view carries: the bridge script with its message
// channel, and the first-paint watch with its own, both in the shell's
// isolated world, their messages reported to the runtime.

#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_native.h"

namespace quarvel::shell::gtk {

// A new content manager for window `id`'s view; the caller owns the
// returned reference.
WebKitUserContentManager* make_content(GtkNative& native, WindowId id, const runtime::ViewSetup& setup);

}  // namespace quarvel::shell::gtk
