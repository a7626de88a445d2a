// The native menu bar: items report their choices, edit items make the
// focused page act as for their keystroke.

#include <string>

#include "shell/gtk/gtk_native.h"

namespace quarvel::shell::gtk {
namespace {

struct ItemData {
  GtkNative* native;
  std::uint64_t window;
  std::string id;
};

struct EditData {
  GtkNative* native;
  std::uint64_t window;
  EditAction action;
};

void on_item(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  item->native->reports().menu_item_chosen(item->window, item->id);
}

// Puts one key event on the window's event queue, as the keyboard would.
void put_key(GdkWindow* window, GdkDevice* keyboard, GdkEventType type, guint keyval,
             GdkModifierType state) {
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = FALSE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = state;
  event->key.keyval = keyval;
  event->key.is_modifier = keyval == GDK_KEY_Control_L;
  // The page's KeyboardEvent.code comes from the hardware key code.
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)),
                                        keyval, &keys, &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  if (keyboard) gdk_event_set_device(event, keyboard);
  gdk_display_put_event(gdk_window_get_display(window), event);
  gdk_event_free(event);
}

// The key chord of the item goes to the window as keyboard input (Control
// pressed, the letter pressed and released, Control released), so the page
// sees the keystroke itself: its own key handlers run, then the focused
// element cuts, copies, pastes or selects all. Queued behind the menu's own
// events, so the menu has let go of the keyboard when they arrive.
void on_edit(GtkMenuItem*, gpointer data) {
  auto* edit = static_cast<EditData*>(data);
  NativeWindow* record = edit->native->find(edit->window);
  if (!record) return;
  GdkWindow* window = gtk_widget_get_window(record->window);
  if (!window) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  // Letters' key values are their ASCII codes.
  guint letter = static_cast<guchar>(edit_look(edit->action).key);
  put_key(window, keyboard, GDK_KEY_PRESS, GDK_KEY_Control_L, GdkModifierType(0));
  put_key(window, keyboard, GDK_KEY_PRESS, letter, GDK_CONTROL_MASK);
  put_key(window, keyboard, GDK_KEY_RELEASE, letter, GDK_CONTROL_MASK);
  put_key(window, keyboard, GDK_KEY_RELEASE, GDK_KEY_Control_L, GDK_CONTROL_MASK);
}

GtkWidget* edit_item(GtkNative& native, std::uint64_t window, EditAction action) {
  EditLook look = edit_look(action);
  GtkWidget* item = gtk_menu_item_new_with_label(look.text);
  // Shows the shortcut text; the keystroke itself goes to the web view.
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), static_cast<guchar>(look.key),
                            GDK_CONTROL_MASK);
  g_signal_connect_data(item, "activate", G_CALLBACK(on_edit), new EditData{&native, window, action},
                        [](gpointer data, GClosure*) { delete static_cast<EditData*>(data); },
                        GConnectFlags(0));
  return item;
}

void fill(GtkNative& native, std::uint64_t window, GtkMenuShell* menu, const std::vector<MenuEntry>& entries) {
  for (const auto& entry : entries) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::Item:
        // Labels show exactly as written: no mnemonic processing.
        widget = gtk_menu_item_new_with_label(entry.text.c_str());
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_item),
                              new ItemData{&native, window, entry.id},
                              [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
                              GConnectFlags(0));
        break;
      case MenuEntry::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::Edit:
        widget = edit_item(native, window, entry.edit);
        break;
      case MenuEntry::Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(entry.text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        fill(native, window, GTK_MENU_SHELL(submenu), entry.entries);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        break;
      }
    }
    gtk_menu_shell_append(menu, widget);
  }
}

}  // namespace

GtkWidget* GtkNative::make_menu_bar(WindowId window, const Menu& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  fill(*this, window, GTK_MENU_SHELL(bar), menu);
  return bar;
}

}  // namespace quarvel::shell::gtk
