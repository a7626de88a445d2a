// The ends of a run that do not come from a window: a termination signal
// and the loss of the display (an X server or a Wayland compositor). Both
// end the run as closing every window would, so that the shell's close
// handler stops what it started.

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <poll.h>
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

// The connection is gone: no toolkit call may run any more, and the toolkit
// ends the process once this returns. The close handlers run here, then
// the process ends as the toolkit's own handler would have ended it.
[[noreturn]] void display_lost() {
  if (watched) watched->display_lost();
  flush_log();
  _exit(1);
}

int on_x_display_lost(Display*) { display_lost(); }

// The toolkit's Wayland event source ends the process itself when the
// compositor's socket fails (while reading, or flushing what it has to
// send). This source watches the same socket at a higher priority: the
// main loop prepares and checks it first, and once it is ready, sources of
// lower priority are neither prepared nor checked in that round.
struct CompositorWatch {
  GSource source;
  gpointer tag;
  int fd;
};

bool hung_up(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR));
}

GSourceFuncs compositor_watch_funcs = {
    // Before the toolkit's source flushes to a socket that may be gone.
    [](GSource* source, gint* timeout) -> gboolean {
      *timeout = -1;
      return hung_up(reinterpret_cast<CompositorWatch*>(source)->fd);
    },
    [](GSource* source) -> gboolean {
      auto* watch = reinterpret_cast<CompositorWatch*>(source);
      return (g_source_query_unix_fd(source, watch->tag) & (G_IO_HUP | G_IO_ERR)) != 0;
    },
    [](GSource*, GSourceFunc, gpointer) -> gboolean { display_lost(); },
    nullptr, nullptr, nullptr};

guint watch_compositor(GdkDisplay* display) {
  int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
  GSource* source = g_source_new(&compositor_watch_funcs, sizeof(CompositorWatch));
  auto* watch = reinterpret_cast<CompositorWatch*>(source);
  watch->fd = fd;
  watch->tag = g_source_add_unix_fd(source, fd, GIOCondition(G_IO_HUP | G_IO_ERR));
  g_source_set_priority(source, GDK_PRIORITY_EVENTS - 1);
  guint id = g_source_attach(source, nullptr);
  g_source_unref(source);
  return id;
}

}  // namespace

// After the toolkit has opened the display.
void GtkNative::watch_session_end() {
  unwatch_session_end();
  watched = reports_;
  static int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int& signal : signals) sources.push_back(g_unix_signal_add(signal, on_signal, &signal));
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(on_x_display_lost);
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) sources.push_back(watch_compositor(display));
}

void GtkNative::unwatch_session_end() {
  if (!reports_ || (watched && watched != reports_)) return;
  for (guint source : sources) g_source_remove(source);
  sources.clear();
  watched = nullptr;
}

}  // namespace quarvel::shell::gtk
