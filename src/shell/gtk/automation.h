#pragma once

// WebDriver automation: WebKit's own driver drives the shell's views through
// the inspector server that it names in WEBKIT_INSPECTOR_SERVER. On only
// when the shell is started with --automation; the choice is made before
// WebKit starts, because a view is an automation view from construction.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace quarvel::shell::gtk {

class GtkNative;

struct BackendOptions {
  bool automation = false;
};

// The one argument the shell reads: --automation, anywhere on the line.
// The arguments themselves are kept unchanged for the relaunch.
BackendOptions read_backend_options(const std::vector<std::string>& args);

// The environment variables with which WebKit would open an inspector port
// that `options` does not want: removed from the shell's own environment
// before WebKit reads them.
std::vector<std::string> inspector_variables(const BackendOptions& options);

// Allows automation on `context` and answers each session that the driver
// starts: the application's name and version, and the main window's view
// as the session's browsing context.
void allow_automation(WebKitWebContext* context, GtkNative& native);

}  // namespace quarvel::shell::gtk
