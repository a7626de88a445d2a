// The page's own actions on GTK: reload, zoom, history, print, and the find
// bar over the view.

#include <string>

#include "shell/gtk/gtk_native.h"

namespace quarvel::shell::gtk {
namespace {

// Counted up to this many; more show as "999+".
constexpr guint kMostMatches = 999;

WebKitFindController* finder(gpointer view) { return webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(view)); }

// Incremental: each change searches again, from the page's selection.
void on_find_changed(GtkSearchEntry* entry, gpointer view) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
  if (!*text) return webkit_find_controller_search_finish(finder(view));
  auto options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  webkit_find_controller_search(finder(view), text, options, kMostMatches);
}

gboolean on_find_key(GtkWidget*, GdkEventKey* event, gpointer view) {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
  (event->state & GDK_SHIFT_MASK ? webkit_find_controller_search_previous
                                 : webkit_find_controller_search_next)(finder(view));
  return TRUE;
}

void on_found(WebKitFindController*, guint count, gpointer label) {
  std::string text = count > kMostMatches ? std::to_string(kMostMatches) + "+" : std::to_string(count);
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

// Closed (Escape, its button): the highlights go, the keyboard is the
// page's again.
void on_find_mode(GtkSearchBar* bar, GParamSpec*, gpointer view) {
  if (gtk_search_bar_get_search_mode(bar)) return;
  webkit_find_controller_search_finish(finder(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

WebKitBackForwardListItem* history_item(WebKitWebView* view, int step) {
  return view ? webkit_back_forward_list_get_nth_item(webkit_web_view_get_back_forward_list(view), step) : nullptr;
}

}  // namespace

void GtkNative::reload(WindowId id, bool bypass_cache) {
  if (WebKitWebView* view = view_of(id)) (bypass_cache ? webkit_web_view_reload_bypass_cache : webkit_web_view_reload)(view);
}

void GtkNative::set_zoom(WindowId id, double factor) {
  if (WebKitWebView* view = view_of(id)) webkit_web_view_set_zoom_level(view, factor);
}

std::optional<std::string> GtkNative::history_url(WindowId id, int step) {
  WebKitBackForwardListItem* item = history_item(view_of(id), step);
  const char* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
  return uri ? std::optional<std::string>(uri) : std::nullopt;
}

void GtkNative::go_history(WindowId id, int step) {
  if (WebKitBackForwardListItem* item = history_item(view_of(id), step)) {
    webkit_web_view_go_to_back_forward_list_item(view_of(id), item);
  }
}

// As the page's own window.print(), from the shell's world, where no page
// script can have replaced it: the same events, the toolkit's dialog.
void GtkNative::print(WindowId id) {
  if (WebKitWebView* view = view_of(id)) {
    webkit_web_view_evaluate_javascript(view, "print()", -1, kShellWorld, nullptr, nullptr, nullptr, nullptr);
  }
}

// The toolkit's search bar over the top of the view, made the first time.
void GtkNative::find_in_page(WindowId id) {
  NativeWindow* window = find(id);
  if (!window || !window->view) return;
  if (!window->find_bar) {
    GtkWidget* bar = window->find_bar = gtk_search_bar_new();
    GtkWidget* entry = window->find_entry = gtk_search_entry_new();
    GtkWidget* count = gtk_label_new("");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), count, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(bar), box);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar), GTK_ENTRY(entry));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar), TRUE);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(gtk_widget_get_parent(GTK_WIDGET(window->view))), bar);
    g_signal_connect(entry, "search-changed", G_CALLBACK(on_find_changed), window->view);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(on_find_key), window->view);
    g_signal_connect(bar, "notify::search-mode-enabled", G_CALLBACK(on_find_mode), window->view);
    g_signal_connect_object(finder(window->view), "found-text", G_CALLBACK(on_found), count, GConnectFlags(0));
    g_signal_connect_object(finder(window->view), "failed-to-find-text",
                            G_CALLBACK(+[](gpointer, gpointer label) { on_found(nullptr, 0, label); }), count,
                            GConnectFlags(0));
    gtk_widget_show_all(bar);
  }
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(window->find_bar), TRUE);
  gtk_widget_grab_focus(window->find_entry);
}

}  // namespace quarvel::shell::gtk
