// The ends of a run that do not come from a window: a termination signal
// and the loss of the display. Both end the run as closing every window
// would, so that the shell's close handler stops what it started.

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "base/log.h"
#include "shell/gtk/gtk_native.h"

namespace quarvel::shell::gtk {
namespace {

// Xlib's handler takes no user data.
runtime::Reports* watched = nullptr;
std::vector<guint> sources;

gboolean on_signal(gpointer data) {
  // The status of a process ended by that signal, as a shell reports it.
  if (watched) watched->session_end_requested(128 + *static_cast<int*>(data));
  return G_SOURCE_CONTINUE;
}

// The connection is gone: no toolkit call may run any more, and Xlib ends
// the process when this returns. The close handlers run here, then the
// process ends as the toolkit's own handler would have ended it.
int on_display_lost(Display*) {
  if (watched) watched->display_lost();
  flush_log();
  _exit(1);
}

}  // namespace

// After the toolkit has opened the display.
void GtkNative::watch_session_end() {
  unwatch_session_end();
  watched = reports_;
  static int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int& signal : signals) sources.push_back(g_unix_signal_add(signal, on_signal, &signal));
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(on_display_lost);
}

void GtkNative::unwatch_session_end() {
  if (!reports_ || (watched && watched != reports_)) return;
  for (guint source : sources) g_source_remove(source);
  sources.clear();
  watched = nullptr;
}

}  // namespace quarvel::shell::gtk
