#pragma once

// The ends of a run that do not come from a window: a termination signal
// and the loss of the display. Both end the run as closing every window
// would, so that the shell's close handler stops what it started.

namespace quarvel::shell::gtk {

class GtkShell;

// Watches for SIGTERM, SIGINT and SIGHUP, and for the loss of the display
// (an X server or a Wayland compositor), after the toolkit has opened the
// display; until unwatch_session_end.
void watch_session_end(GtkShell& shell);
void unwatch_session_end(GtkShell& shell);

}  // namespace quarvel::shell::gtk
