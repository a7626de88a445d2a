#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "shell/menu.h"

namespace quarvel::shell::gtk {

class GtkShell;

// The native menu bar for a window; choices reach the menu-choice handler
// with that window.
GtkWidget* make_menu_bar(GtkShell& shell, std::uint64_t window, const Menu& menu);

}  // namespace quarvel::shell::gtk
