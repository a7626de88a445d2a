#pragma once

#include <string>
#include <vector>

namespace quarvel::shell {

// Predefined edit items whose text, shortcut and behaviour belong to the
// window shell.
enum class EditAction { Cut, Copy, Paste, SelectAll };

// One entry of a menu. Kept as a plain record so that a bar can be compared
// and printed in tests.
struct MenuEntry {
  enum class Kind { Item, Separator, Edit, Submenu };

  Kind kind = Kind::Separator;
  std::string id;     // Item: reported to the menu-choice handler
  std::string text;   // Item, Submenu: shown exactly as written
  EditAction edit = EditAction::Cut;  // Edit
  std::vector<MenuEntry> entries;     // Submenu

  static MenuEntry item(std::string id, std::string text) {
    return {Kind::Item, std::move(id), std::move(text), EditAction::Cut, {}};
  }
  static MenuEntry separator() { return {}; }
  static MenuEntry edit_item(EditAction action) {
    return {Kind::Edit, {}, {}, action, {}};
  }
  static MenuEntry submenu(std::string text, std::vector<MenuEntry> entries) {
    return {Kind::Submenu, {}, std::move(text), EditAction::Cut,
            std::move(entries)};
  }

  bool operator==(const MenuEntry&) const = default;
};

// A menu bar: its top-level entries are submenus.
using Menu = std::vector<MenuEntry>;

// How an edit item shows and acts: its text, where in it its access letter
// is (each system marks it its own way: "&Cut", "_Cut"), and the letter that
// with Control is its shortcut, the keystroke the focused page receives.
struct EditLook {
  const char* text;
  int access;
  char key;
};
inline EditLook edit_look(EditAction action) {
  constexpr EditLook looks[] = {{"Cut", 0, 'x'}, {"Copy", 0, 'c'}, {"Paste", 0, 'v'}, {"Select all", 0, 'a'}};
  return looks[static_cast<int>(action)];
}

}  // namespace quarvel::shell
