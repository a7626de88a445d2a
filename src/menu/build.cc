/*
 * Turns the flat catalogue into a menu bar in one language. build_menu first collects that
 * language's texts into a label table, then walks the rows in order with a stack of open menus
 * that decides where each entry lands. The overloads taking only a language pass in catalogue().
 */
#include "menu/build.h"

#include <vector>

namespace quarvel::menu {

LabelTable menu_labels(const std::string& language) { return menu_labels(language, catalogue()); }

LabelTable menu_labels(const std::string& language, std::span<const CatalogueRow> rows) {
  const bool english = language == "en";
  LabelTable labels;
  for (const auto& row : rows) {
    std::string_view key = row.label_key();
    std::string_view text = english ? row.en : row.fr;
    // A row without a text is left out, so menu_label later falls back to its key.
    if (key.empty() || text.empty()) continue;
    labels.emplace(key, text);
  }
  return labels;
}

std::string menu_label(const LabelTable& labels, const std::string& key) {
  auto found = labels.find(key);
  return found == labels.end() ? key : found->second;
}

shell::Menu build_menu(const std::string& language) { return build_menu(language, catalogue()); }

shell::Menu build_menu(const std::string& language, std::span<const CatalogueRow> rows) {
  using shell::MenuEntry;
  const LabelTable labels = menu_labels(language, rows);
  auto text = [&](const CatalogueRow& row) { return menu_label(labels, std::string(row.label_key())); };

  shell::Menu bar;
  // The menus still open, outermost first: the current top-level menu, then
  // the submenu being filled, if any.
  std::vector<MenuEntry*> open;
  auto add = [&](MenuEntry entry) -> MenuEntry* {
    if (open.empty()) return nullptr;  // an entry before any menu has nowhere to go
    open.back()->entries.push_back(std::move(entry));
    return &open.back()->entries.back();
  };
  for (const auto& row : rows) {
    switch (row.kind) {
      case RowKind::Menu:
        bar.push_back(MenuEntry::submenu(text(row), {}));
        // Growing bar may move the earlier menus, so the stack restarts with a fresh pointer after
        // each push.
        open.assign(1, &bar.back());
        break;
      case RowKind::Submenu:
        // The parent gets no further entries until this submenu is popped, so the pointer to it
        // stays valid.
        if (MenuEntry* nested = add(MenuEntry::submenu(text(row), {}))) open.push_back(nested);
        break;
      case RowKind::EndSubmenu:
        // The top-level menu stays on the stack, so a stray EndSubmenu changes nothing.
        if (open.size() > 1) open.pop_back();
        break;
      case RowKind::Item:
        add(MenuEntry::item(std::string(row.id), text(row)));
        break;
      case RowKind::Separator:
        add(MenuEntry::separator());
        break;
      case RowKind::Edit:
        add(MenuEntry::edit_item(row.edit));
        break;
    }
  }
  return bar;
}

}  // namespace quarvel::menu
