#include "shell/gtk/windows.h"

#include "shell/gtk/first_frame.h"
#include "shell/gtk/gtk_shell.h"

namespace quarvel::shell::gtk {

WindowRecord& WindowRegistry::add(const WindowDescription& description) {
  auto record = std::make_unique<WindowRecord>();
  record->id = next_id_++;
  record->description = description;
  WindowRecord& stored = *record;
  records_.emplace(stored.id, std::move(record));
  return stored;
}

void WindowRegistry::publish(const WindowRecord& record) {
  std::lock_guard lock(queue_->mutex);
  queue_->open_windows.emplace(record.id, record.description.label);
}

WindowRecord* WindowRegistry::find(std::uint64_t id) {
  auto found = records_.find(id);
  return found == records_.end() || found->second->closing ? nullptr : found->second.get();
}

WindowRecord* WindowRegistry::find(WebKitWebView* view) {
  for (auto& [id, record] : records_) {
    if (record->view == view) return record->closing ? nullptr : record.get();
  }
  return nullptr;
}

bool WindowRegistry::has_label(const std::string& label) const {
  for (const auto& [id, record] : records_) {
    if (record->description.label == label) return true;
  }
  return false;
}

WindowRecord* WindowRegistry::find_closing(std::uint64_t id) {
  auto found = records_.find(id);
  return found == records_.end() ? nullptr : found->second.get();
}

void WindowRegistry::unpublish(std::uint64_t id) {
  std::lock_guard lock(queue_->mutex);
  queue_->open_windows.erase(id);
}

void WindowRegistry::remove(std::uint64_t id) {
  unpublish(id);
  records_.erase(id);
}

WebKitWebView* WindowRegistry::first_view() const {
  for (const auto& [id, record] : records_) {
    if (record->view) return record->view;
  }
  return nullptr;
}

std::vector<std::uint64_t> WindowRegistry::open_ids() const {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, record] : records_) {
    if (!record->closing) ids.push_back(id);
  }
  return ids;
}

WindowRecord* WindowRegistry::any() { return records_.empty() ? nullptr : records_.begin()->second.get(); }

std::optional<std::uint64_t> WindowRegistry::id_of(const std::string& label) const {
  std::lock_guard lock(queue_->mutex);
  for (const auto& [id, open_label] : queue_->open_windows) {
    if (open_label == label) return id;
  }
  return std::nullopt;
}

namespace {

GtkShell& shell_of(GtkWidget* window) {
  return *static_cast<GtkShell*>(g_object_get_data(G_OBJECT(window), "quarvel-shell"));
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  // The handler may block (the server's stop); the close always goes ahead.
  shell_of(window).report(GPOINTER_TO_SIZE(data), {WindowEventKind::CloseRequested, {}});
  return FALSE;
}

void on_view_close(WebKitWebView* view, gpointer data) {
  GtkShell& shell = shell_of(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  if (WindowRecord* record = shell.windows().find(GPOINTER_TO_SIZE(data))) shell.close_window(*record);
}

void on_destroy(GtkWidget* window, gpointer data) { shell_of(window).window_destroyed(GPOINTER_TO_SIZE(data)); }

gboolean on_focus(GtkWidget* window, GdkEventFocus* event, gpointer data) {
  shell_of(window).report(GPOINTER_TO_SIZE(data),
                          {event->in ? WindowEventKind::Focused : WindowEventKind::Unfocused, {}});
  return FALSE;
}

// Only changes are reported: the first value of each is the window's start.
void on_view_allocated(GtkWidget* view, GdkRectangle* allocation, gpointer data) {
  GtkShell& shell = shell_of(gtk_widget_get_toplevel(view));
  WindowRecord* record = shell.windows().find(GPOINTER_TO_SIZE(data));
  if (!record) return;
  std::pair<int, int> size{allocation->width, allocation->height};
  bool changed = record->size && *record->size != size;
  record->size = size;
  if (changed) shell.report(record->id, {WindowEventKind::Resized, {}, 0, 0, size.first, size.second});
}

gboolean on_configure(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
  GtkShell& shell = shell_of(window);
  WindowRecord* record = shell.windows().find(GPOINTER_TO_SIZE(data));
  if (!record) return FALSE;
  std::pair<int, int> position{event->x, event->y};
  bool changed = record->position && *record->position != position;
  record->position = position;
  if (changed) shell.report(record->id, {WindowEventKind::Moved, {}, position.first, position.second, 0, 0});
  return FALSE;
}

// File drops: the window takes them from the web view and reports them as
// its own events, so dropped files never reach the page as web drag events.
// Other drags (text, links inside the page) stay the web view's.
bool offers_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!offers_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!offers_files(context)) return FALSE;
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                  guint time, gpointer id) {
  if (!offers_files(context)) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  WindowEvent event{WindowEventKind::FileDrop, {}};
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        event.paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !event.paths.empty(), FALSE, time);
  if (!event.paths.empty()) shell_of(gtk_widget_get_toplevel(view)).report(GPOINTER_TO_SIZE(id), event);
}

// The inner size is the page's: the menu bar sits above it, outside it,
// as on systems whose menu bar is not part of the client area.
void size_toplevel(WindowRecord& record, GtkWidget* menu_bar) {
  const WindowDescription& d = record.description;
  GtkWindow* window = GTK_WINDOW(record.window);
  int bar_height = 0;
  if (menu_bar) gtk_widget_get_preferred_height(menu_bar, nullptr, &bar_height);
  gtk_window_set_default_size(window, d.width, d.height + bar_height);
  if (!d.resizable) gtk_widget_set_size_request(record.window, d.width, d.height + bar_height);
  if (gtk_widget_get_mapped(record.window)) gtk_window_resize(window, d.width, d.height + bar_height);
}

// "Centred on the screen", as a user means it: on the primary monitor, or
// where there is none, on the pointer's. The toolkit's own centring takes
// the monitor at the middle of all of them, the second one of two side by
// side. Placed as the window is made, at its size then; a Wayland
// compositor places windows itself.
void centre(GtkWidget* window, gpointer) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!monitor || !gdk) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

}  // namespace

void build_toplevel(GtkShell& shell, WindowRecord& record, GdkPixbuf* icon) {
  const WindowDescription& d = record.description;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record.window = window;
  g_object_set_data(G_OBJECT(window), "quarvel-shell", &shell);
  gtk_window_set_title(GTK_WINDOW(window), d.title.c_str());
  // The label as the window role, so that tools (and our tests) can tell windows apart.
  gtk_window_set_role(GTK_WINDOW(window), d.label.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), d.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), d.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), d.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), d.focus);
  if (icon) gtk_window_set_icon(GTK_WINDOW(window), icon);
  if (d.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), make_cover(record, shell.cache_folder()), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);

  size_toplevel(record, nullptr);
  if (d.centered) g_signal_connect(window, "realize", G_CALLBACK(centre), nullptr);

  gpointer id = GSIZE_TO_POINTER(record.id);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), id);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), id);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), id);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), id);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), id);
}

void add_view(GtkShell& shell, WindowRecord& record, WebKitUserContentManager* content,
              WebKitWebContext* context, WebKitWebView* related, GtkWidget* menu_bar) {
  const WindowDescription& d = record.description;
  // Later views share the first view's web process: one process instead of
  // one per window. Under a driver every view is an automation view, from construction;
  // a related view inherits it.
  gboolean automation = shell.options().automation;
  record.view = WEBKIT_WEB_VIEW(related
      ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr)
      : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", automation, nullptr));
  if (d.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(record.view, &clear);
  }
  cover_view(record);
  gtk_widget_show(GTK_WIDGET(record.view));
  // A window already on the screen had nothing to give the keyboard to.
  if (gtk_widget_get_mapped(record.window) && !gtk_window_get_focus(GTK_WINDOW(record.window))) {
    gtk_widget_grab_focus(GTK_WIDGET(record.view));
  }
  if (menu_bar) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(record.window));
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), menu_bar, 0);
    gtk_widget_show_all(menu_bar);
    size_toplevel(record, menu_bar);
  }

  gpointer id = GSIZE_TO_POINTER(record.id);
  g_signal_connect(record.view, "size-allocate", G_CALLBACK(on_view_allocated), id);
  g_signal_connect(record.view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(record.view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(record.view, "drag-data-received", G_CALLBACK(on_drag_data), id);
  // The driver closes a window through its view, as a user's close would;
  // a page's own window.close() reaches here too, so only under a driver.
  if (automation) g_signal_connect(record.view, "close", G_CALLBACK(on_view_close), id);
}

}  // namespace quarvel::shell::gtk
