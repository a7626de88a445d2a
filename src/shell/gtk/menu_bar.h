#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "shell/menu.h"

namespace quarvel::shell::gtk {

class GtkNative;

// The native menu bar for a window; its items' choices are reported with
// that window.
GtkWidget* make_menu_bar(GtkNative& native, std::uint64_t window, const Menu& menu);

}  // namespace quarvel::shell::gtk
