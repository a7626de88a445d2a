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
#include <string>

namespace quarvel::shell::gtk {

class GtkShell;
struct WindowRecord;

// The reports of the pages of window `id`, through its content manager.
void watch_first_paint(GtkShell& shell, std::uint64_t id, WebKitUserContentManager* content);

// The cover, in the place of the web view to come; the caller packs the
// result. A window without a first frame of its own starts in the
// background colour that its pages last told, remembered in `cache_folder`
// from one run to the next: the interface's, when the window is shown
// before its page has told it this time.
GtkWidget* make_cover(WindowRecord& record, const std::string& cache_folder);
// Puts the record's new web view under its cover and watches its loads.
void cover_view(WindowRecord& record);

}  // namespace quarvel::shell::gtk
