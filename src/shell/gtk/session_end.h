#pragma once

// The ends of a run that do not come from a window: a termination signal
// and the loss of the display. Both end the run as closing every window
// would, so that the shell's close handler stops what it started.

#include "shell/runtime/native.h"

namespace quarvel::shell::gtk {

// Reports SIGTERM, SIGINT and SIGHUP, and the loss of an X display, after
// the toolkit has opened the display; until unwatch_session_end.
void watch_session_end(runtime::Reports& reports);
void unwatch_session_end(runtime::Reports& reports);

}  // namespace quarvel::shell::gtk
