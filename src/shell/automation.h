#pragma once

// Driving the shell with WebDriver: asked for on the command line, and kept
// for the one who asked. While it is on, any local program that reaches the
// inspector's port can drive the shell, and with it the page bridge.

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace quarvel::shell {

// The one argument the shell reads, exactly, anywhere on the line.
inline constexpr std::string_view kAutomationArgument = "--automation";
bool automation_asked(const std::vector<std::string>& args);

// The environment variables with which the web engine opens an inspector
// port: the driver's way in (its address), and the HTTP inspector.
inline constexpr std::string_view kInspectorAddressVariable = "WEBKIT_INSPECTOR_SERVER";
inline constexpr std::string_view kInspectorHttpVariable = "WEBKIT_INSPECTOR_HTTP_SERVER";

// What a relaunch starts the new shell with: the start-up record as it was,
// but a driven shell's without the automation argument and the inspector's
// variables. The driver's session ends with this process; a new shell
// listening on its port would be driven by whoever connects first.
StartupRecord relaunch_record(const StartupRecord& record);

// Printed at start when automation is on.
inline constexpr std::string_view kAutomationNotice =
    "[Security] Automatisation active (--automation) : tout programme local qui atteint le port de "
    "l'inspecteur peut piloter l'application";

}  // namespace quarvel::shell
