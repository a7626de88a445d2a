#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace quarvel::menu {

// How a dispatch row acts. Most rows call a page handler through one of three
// guarded patterns, varying only by the handler name in `arg`; `Script` rows
// carry their whole script in `arg`.
enum class Pattern { Handler, UserHandler, StandardsHandler, Script, Minimize, Maximize, Quit };

struct DispatchRow {
  std::string_view id;
  std::string_view log;  // the whole log line
  Pattern pattern;
  std::string_view arg;
};

std::span<const DispatchRow> dispatch_table();

struct MenuAction {
  enum class Kind { PageScript, Minimize, Maximize, Quit };
  Kind kind = Kind::PageScript;
  std::string script;  // PageScript only

  bool operator==(const MenuAction&) const = default;
};

struct MenuChoice {
  std::string log;
  MenuAction action;
};

// The log line and action of an item; nothing for an unknown identifier
// (exact, case-sensitive match).
std::optional<MenuChoice> menu_action(std::string_view id);

// What the dispatcher does outside the window, replaceable in tests.
struct DispatchHooks {
  std::function<void(std::string_view)> log;
  // Ends the process at once with the status; no close handling runs.
  std::function<void(int)> exit;
};

DispatchHooks default_dispatch_hooks();

// The menu-choice handler: logs the choice and performs its action on `window`.
void handle_menu_choice(shell::Window& window, const std::string& id);
// The same with its hooks given (tests).
void dispatch_menu_choice(shell::Window& window, const std::string& id, const DispatchHooks& hooks);

}  // namespace quarvel::menu
