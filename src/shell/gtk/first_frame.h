#pragma once

// A window's first frame on GTK: a cover over the web view, drawn natively
// (the description's first frame, or a plain colour), from the window's
// first frame until its page has painted on screen. It is also the X
// window's background, so that the moment between the map and the
// toolkit's first draw shows it too. The page's own reports (first_paint.js,
// in the shell's isolated world) lift it; a failed load or a lost web
// process lifts it as well, so that it never hides what WebKit shows then.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>

namespace quarvel::shell::gtk {

class GtkShell;
struct WindowRecord;

// The reports of the pages of window `id`, through its content manager.
void watch_first_paint(GtkShell& shell, std::uint64_t id, WebKitUserContentManager* content);

// The cover, in the place of the web view to come; the caller packs the
// result.
GtkWidget* make_cover(WindowRecord& record);
// Puts the record's new web view under its cover and watches its loads.
void cover_view(WindowRecord& record);

}  // namespace quarvel::shell::gtk
