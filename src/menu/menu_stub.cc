/*
 * Supplies a default-constructed menu and drops each choice without logging it.
 */
#include "menu/build.h"
#include "menu/dispatch.h"

namespace quarvel::menu {

shell::Menu build_menu(const std::string&) { return {}; }

void handle_menu_choice(shell::Window&, const std::string&) {}

}  // namespace quarvel::menu
