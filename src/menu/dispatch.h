#pragma once

#include <string>

#include "shell/shell.h"

namespace quarvel::menu {

// The menu-choice handler: logs the choice and performs its action on `window`.
void handle_menu_choice(shell::Window& window, const std::string& id);

}  // namespace quarvel::menu
