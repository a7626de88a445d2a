#include "shell/gtk/session_end.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>

#include "base/log.h"
#include "shell/gtk/gtk_shell.h"

namespace quarvel::shell::gtk {
namespace {

// Xlib's handler takes no user data.
GtkShell* watched = nullptr;

gboolean on_signal(gpointer data) {
  auto* signal = static_cast<int*>(data);
  // The status of a process ended by that signal, as a shell reports it.
  watched->end_session(128 + *signal);
  return G_SOURCE_REMOVE;
}

// The connection is gone: no toolkit call may run any more, and Xlib ends
// the process when this returns. The close handlers run here, then the
// process ends as the toolkit's own handler would have ended it.
int on_display_lost(Display*) {
  static bool ending = false;
  if (!ending) {
    ending = true;
    watched->report_close_to_all();
  }
  flush_log();
  _exit(1);
}

}  // namespace

void watch_session_end(GtkShell& shell) {
  watched = &shell;
  static int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int& signal : signals) g_unix_signal_add(signal, on_signal, &signal);
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(on_display_lost);
}

}  // namespace quarvel::shell::gtk
