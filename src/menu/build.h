#pragma once

#include <string>

#include "shell/menu.h"

namespace quarvel::menu {

// The native menu bar in the given language ("en" gives English, anything
// else French).
shell::Menu build_menu(const std::string& language);

}  // namespace quarvel::menu
