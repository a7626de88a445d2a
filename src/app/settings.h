#pragma once

#include "shell/shell.h"

namespace quarvel::app {

// The compiled shell settings: identity, the declared main window, the
// content policy, the page-bridge rule and the embedded pages.
shell::Settings shell_settings();

}  // namespace quarvel::app
