#pragma once

// A window's first frame on GTK: a cover over the web view, drawn natively
// (the description's first frame, or a plain colour), until the runtime
// lifts it. It is also the X window's background, so that the moment
// between the map and the toolkit's first draw shows it too.

#include <gtk/gtk.h>

#include <string>

#include "shell/gtk/gtk_native.h"

namespace quarvel::shell::gtk {

// The cover, in the place of the web view to come; the caller packs the
// result. A window without a first frame of its own starts in the
// background colour that its pages last told, remembered in the cache
// folder from one run to the next: the interface's, when the window is
// shown before its page has told it this time.
GtkWidget* make_cover(GtkNative& native, NativeWindow& window);
// Puts the window's new web view under its cover.
void cover_view(NativeWindow& window);
// The page's background colour for the cover from now on (and the next
// run's); false when the text is no opaque colour.
bool tell_background(NativeWindow& window, const std::string& css);

}  // namespace quarvel::shell::gtk
