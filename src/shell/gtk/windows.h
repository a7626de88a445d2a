#pragma once

// The making of a window's widgets from its description, and every signal
// of its toplevel and web view, each connected here once and reported to
// the runtime.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_native.h"

namespace quarvel::shell::gtk {

// The toplevel, with the cover that shows the window's first frame where
// the web view goes.
void build_toplevel(GtkNative& native, NativeWindow& window, GdkPixbuf* icon);
// The web view on `content`, under the cover, sharing `related`'s web
// process when given, with the menu bar (when given) above it. Not loaded.
void add_view(GtkNative& native, NativeWindow& window, WebKitUserContentManager* content,
              WebKitWebContext* context, WebKitWebView* related, GtkWidget* menu_bar);

}  // namespace quarvel::shell::gtk
