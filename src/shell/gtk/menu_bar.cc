#include "shell/gtk/menu_bar.h"

#include <string>

#include "shell/gtk/gtk_shell.h"

namespace quarvel::shell::gtk {
namespace {

struct ItemData {
  GtkShell* shell;
  std::uint64_t window;
  std::string id;
};

struct EditData {
  GtkShell* shell;
  std::uint64_t window;
  EditAction action;
};

void on_item(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  WindowRecord* record = item->shell->windows().find(item->window);
  if (!record || !item->shell->handlers().on_menu_choice) return;
  WindowPtr window = item->shell->handle(*record);
  item->shell->handlers().on_menu_choice(*window, item->id);
}

void on_edit(GtkMenuItem*, gpointer data) {
  auto* edit = static_cast<EditData*>(data);
  WindowRecord* record = edit->shell->windows().find(edit->window);
  if (!record) return;
  static constexpr const char* kCommands[] = {WEBKIT_EDITING_COMMAND_CUT, WEBKIT_EDITING_COMMAND_COPY,
                                              WEBKIT_EDITING_COMMAND_PASTE,
                                              WEBKIT_EDITING_COMMAND_SELECT_ALL};
  // The page's focused element acts as for the keystroke.
  webkit_web_view_execute_editing_command(record->view, kCommands[static_cast<int>(edit->action)]);
}

GtkWidget* edit_item(GtkShell& shell, std::uint64_t window, EditAction action) {
  struct Look {
    const char* text;
    guint key;
  };
  static constexpr Look kLooks[] = {{"Cut", GDK_KEY_x}, {"Copy", GDK_KEY_c}, {"Paste", GDK_KEY_v},
                                    {"Select all", GDK_KEY_a}};
  const Look& look = kLooks[static_cast<int>(action)];
  GtkWidget* item = gtk_menu_item_new_with_label(look.text);
  // Shows the shortcut text; the keystroke itself is the web view's.
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), look.key, GDK_CONTROL_MASK);
  g_signal_connect_data(item, "activate", G_CALLBACK(on_edit), new EditData{&shell, window, action},
                        [](gpointer data, GClosure*) { delete static_cast<EditData*>(data); },
                        GConnectFlags(0));
  return item;
}

void fill(GtkShell& shell, std::uint64_t window, GtkMenuShell* menu, const std::vector<MenuEntry>& entries) {
  for (const auto& entry : entries) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::Item:
        // Labels show exactly as written: no mnemonic processing.
        widget = gtk_menu_item_new_with_label(entry.text.c_str());
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_item),
                              new ItemData{&shell, window, entry.id},
                              [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
                              GConnectFlags(0));
        break;
      case MenuEntry::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::Edit:
        widget = edit_item(shell, window, entry.edit);
        break;
      case MenuEntry::Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(entry.text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        fill(shell, window, GTK_MENU_SHELL(submenu), entry.entries);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        break;
      }
    }
    gtk_menu_shell_append(menu, widget);
  }
}

}  // namespace

GtkWidget* make_menu_bar(GtkShell& shell, std::uint64_t window, const Menu& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  fill(shell, window, GTK_MENU_SHELL(bar), menu);
  return bar;
}

}  // namespace quarvel::shell::gtk
