// The native menu bar: items report their choices, edit items make the
// focused page act as for their keystroke.

#include <gtk/gtk-a11y.h>

#include <string>

#include "shell/gtk/gtk_native.h"

namespace quarvel::shell::gtk {
namespace {

// Menu items whose accessible action (a screen reader's, or a test's
// through the accessibility bus) chooses them as activating them does. The
// toolkit's own action first selects the item in its menu, which grabs on
// the window of a menu that was never opened, a window that does not exist
// yet; then, for an item not on the screen, it climbs the accessible tree to
// take the open menus down, past the window to the application's root,
// which it takes for a widget's: a critical or a warning each time.
struct ChoosableItem {
  GtkMenuItem parent;
};
struct ChoosableItemClass {
  GtkMenuItemClass parent_class;
};
struct ChoosableItemAccessible {
  GtkMenuItemAccessible parent;
};
struct ChoosableItemAccessibleClass {
  GtkMenuItemAccessibleClass parent_class;
};

gboolean choose(AtkAction* action, gint index) {
  GtkWidget* item = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
  if (!item || index != 0 || !gtk_widget_is_sensitive(item) || !gtk_widget_get_visible(item)) return FALSE;
  GtkWidget* shell = gtk_widget_get_parent(item);
  // An open menu is taken down as Return takes it down; a closed one has
  // nothing to take down.
  if (GTK_IS_MENU_SHELL(shell) && gtk_widget_get_mapped(shell)) {
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(shell), item, TRUE);
  } else {
    gtk_widget_activate(item);
  }
  return TRUE;
}

// The other parts of the action (its name, its keys) stay the toolkit's.
void choosable_action_init(AtkActionIface* iface) { iface->do_action = choose; }

G_DEFINE_TYPE_WITH_CODE(ChoosableItemAccessible, choosable_item_accessible, GTK_TYPE_MENU_ITEM_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, choosable_action_init))
void choosable_item_accessible_class_init(ChoosableItemAccessibleClass*) {}
void choosable_item_accessible_init(ChoosableItemAccessible*) {}

G_DEFINE_TYPE(ChoosableItem, choosable_item, GTK_TYPE_MENU_ITEM)
void choosable_item_class_init(ChoosableItemClass* item_class) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(item_class), choosable_item_accessible_get_type());
}
void choosable_item_init(ChoosableItem*) {}

// `mnemonic`: an underscore in `text` marks the item's access letter.
GtkWidget* choosable_item(const std::string& text, bool mnemonic) {
  return GTK_WIDGET(
      g_object_new(choosable_item_get_type(), "label", text.c_str(), "use-underline", mnemonic, nullptr));
}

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
  std::string text = look.text;
  GtkWidget* item = choosable_item(text.insert(look.access, "_"), true);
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
        widget = choosable_item(entry.text, false);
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
