#pragma once

#include <span>
#include <string_view>

#include "shell/menu.h"

namespace quarvel::menu {

// The menu bar as one flat table, read top to bottom. A `Menu` row opens a
// top-level menu (closing the one before); a `Submenu` row opens a nested
// menu inside the current top-level menu, closed by `EndSubmenu`. Every other
// row is an entry of the innermost open menu.
enum class RowKind { Menu, Submenu, EndSubmenu, Item, Separator, Edit };

struct CatalogueRow {
  RowKind kind = RowKind::Separator;
  std::string_view id;   // Item: what the menu-choice handler receives
  std::string_view key;  // Menu, Submenu: title key; Item: label key (empty: the id)
  std::string_view fr;   // texts under the key; empty means "no text"
  std::string_view en;
  shell::EditAction edit = shell::EditAction::Cut;  // Edit

  constexpr std::string_view label_key() const { return key.empty() ? id : key; }
};

std::span<const CatalogueRow> catalogue();

}  // namespace quarvel::menu
