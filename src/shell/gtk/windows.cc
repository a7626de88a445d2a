#include <string>
#include <vector>

#include "shell/gtk/gtk_native.h"

namespace quarvel::shell::gtk {
namespace {

using runtime::LoadError;

GtkNative& native_of(gpointer data) { return *static_cast<GtkNative*>(data); }

// The toplevel's own signals.

gboolean on_delete(GtkWidget* toplevel, GdkEvent*, gpointer data) {
  // Only a request: the runtime closes the window (or not).
  if (NativeWindow* window = native_of(data).of(toplevel)) native_of(data).reports().close_requested(window->id);
  return TRUE;
}

void on_destroy(GtkWidget* toplevel, gpointer data) {
  if (NativeWindow* window = native_of(data).of(toplevel)) native_of(data).destroyed(window->id);
}

gboolean on_focus(GtkWidget* toplevel, GdkEventFocus* event, gpointer data) {
  if (NativeWindow* window = native_of(data).of(toplevel)) native_of(data).reports().focus_changed(window->id, event->in);
  return FALSE;
}

gboolean on_configure(GtkWidget* toplevel, GdkEventConfigure* event, gpointer data) {
  if (NativeWindow* window = native_of(data).of(toplevel)) native_of(data).reports().moved(window->id, event->x, event->y);
  return FALSE;
}

// The view's signals.

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  NativeWindow* window = native_of(data).of(view);
  if (!window) return;
  runtime::Reports& reports = native_of(data).reports();
  if (event == WEBKIT_LOAD_STARTED) reports.load_started(window->id);
  if (event == WEBKIT_LOAD_COMMITTED) reports.load_committed(window->id);
  if (event == WEBKIT_LOAD_FINISHED) reports.load_finished(window->id);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  NativeWindow* window = native_of(data).of(view);
  if (!window) return FALSE;
  LoadError kind = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ? LoadError::Cancelled
                   : g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
                       ? LoadError::PolicyChange
                       : LoadError::Other;
  return native_of(data).reports().load_failed(window->id, uri ? uri : "", kind);
}

void on_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  if (NativeWindow* window = native_of(data).of(view)) native_of(data).reports().web_process_gone(window->id);
}

void on_view_mapped(GtkWidget* view, gpointer data) {
  if (NativeWindow* window = native_of(data).of(view)) native_of(data).reports().view_mapped(window->id);
}

// Without compositing, the engine's draw of a view that has no picture yet
// asks the web process for one and waits for it on this thread, up to
// 500 ms. A page still loading has none to give, and its load needs this
// thread (the shell's own pages are served here), so every view's load
// stood still for those 500 ms. While the cover is up there is nothing of
// the view to draw. With compositing the engine never waits there, and a
// frame it hands over counts as shown only once drawn: those draws go on.
gboolean on_view_draw(GtkWidget* view, cairo_t*, gpointer data) {
  NativeWindow* window = native_of(data).of(view);
  return window && window->cover && gtk_widget_get_visible(window->cover);
}

// At the start of a navigation (which may be a frame's: WebKit does not
// say) and again on the top frame's response, after any redirect.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  NativeWindow* window = native_of(data).of(view);
  const char* uri = nullptr;
  bool click = false;
  NavigationStage stage = NavigationStage::Action;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    stage = NavigationStage::TopDocument;
    uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
  } else {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) stage = NavigationStage::NewWindow;
    uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            webkit_navigation_action_is_user_gesture(action);
  }
  if (window && native_of(data).reports().navigation(window->id, stage, uri ? uri : "", click) == Navigation::Allow) {
    return FALSE;  // WebKit's own handling
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A powerful feature that a page asks for, or asks about: the same answer
// both ways. Other requests get the engine's own.
bool denied(gpointer data, WebKitWebView* view, const char* feature) {
  NativeWindow* window = native_of(data).of(view);
  return window && feature && native_of(data).reports().permission_denied(window->id, feature);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ? WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request) : nullptr;
  const char* feature = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)  ? "notifications"
                        : WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) ? "geolocation"
                        : !media                                            ? nullptr
                        : webkit_user_media_permission_is_for_video_device(media) ? "camera" : "microphone";
  if (!denied(data, view, feature)) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_permission_query(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer data) {
  if (!denied(data, view, webkit_permission_state_query_get_name(query))) return FALSE;
  webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

// The wheel and the mouse's back and forward buttons, before the page.
gboolean on_scroll(GtkWidget* view, GdkEventScroll* event, gpointer data) {
  NativeWindow* window = native_of(data).of(view);
  double across = 0, notches = event->direction == GDK_SCROLL_UP ? -1 : event->direction == GDK_SCROLL_DOWN ? 1 : 0;
  if (event->direction == GDK_SCROLL_SMOOTH) gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &across, &notches);
  return window && notches && native_of(data).reports().wheel(window->id, notches, event->state & GDK_CONTROL_MASK);
}

gboolean on_button(GtkWidget* view, GdkEventButton* event, gpointer data) {
  NativeWindow* window = native_of(data).of(view);
  if (!window || (event->button != 8 && event->button != 9)) return FALSE;
  // Its release and a double press go where the press went.
  if (event->type == GDK_BUTTON_PRESS) {
    window->buttons_taken = native_of(data).reports().history_button(window->id, event->button == 9);
  }
  return window->buttons_taken;
}

// The engine's context menu: each item kept, removed or made to open its
// link outside, as the runtime says; nothing left, no menu.
runtime::MenuItem menu_item(WebKitContextMenuItem* item) {
  using I = runtime::MenuItem;
  static const std::pair<WebKitContextMenuAction, I> kinds[] = {
      {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, I::Back}, {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, I::Forward},
      {WEBKIT_CONTEXT_MENU_ACTION_STOP, I::Stop}, {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, I::Reload},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, I::OpenLink},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, I::OpenLinkInNewWindow},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, I::OpenInNewWindow},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, I::OpenInNewWindow},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, I::OpenInNewWindow},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, I::OpenInNewWindow},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, I::Download},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, I::Download},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, I::Download},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, I::Download}};
  if (webkit_context_menu_item_is_separator(item)) return I::Separator;
  for (auto [action, kind] : kinds) {
    if (webkit_context_menu_item_get_stock_action(item) == action) return kind;
  }
  return I::Other;
}

// Chosen: as a click on the link that asks for a new window.
void on_open_outside(GSimpleAction* action, GVariant* link, gpointer data) {
  NativeWindow* window = native_of(data).of(action);
  if (window) native_of(data).reports().navigation(window->id, NavigationStage::NewWindow, g_variant_get_string(link, nullptr), true);
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
  NativeWindow* window = native_of(data).of(view);
  if (!window) return TRUE;
  const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  std::vector<WebKitContextMenuItem*> items;
  std::vector<runtime::MenuItem> kinds;
  for (GList* each = webkit_context_menu_get_items(menu); each; each = each->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(each->data));
    kinds.push_back(menu_item(items.back()));
  }
  auto fates = native_of(data).reports().context_menu(window->id, kinds, link ? std::optional<std::string>(link) : std::nullopt);
  bool shown = false;
  for (size_t i = 0; i < items.size() && i < fates.size(); ++i) {
    shown |= fates[i] != runtime::MenuFate::Remove;
    if (fates[i] == runtime::MenuFate::Keep) continue;
    if (fates[i] == runtime::MenuFate::OpenOutside && link) {
      GSimpleAction* action = g_simple_action_new("open-outside", G_VARIANT_TYPE_STRING);
      g_object_set_data(G_OBJECT(action), "quarvel-window", GSIZE_TO_POINTER(window->id));
      g_signal_connect(action, "activate", G_CALLBACK(on_open_outside), data);
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the engine's label, in the user's language
      const char* label = gtk_action_get_label(webkit_context_menu_item_get_action(items[i]));
      G_GNUC_END_IGNORE_DEPRECATIONS
      webkit_context_menu_insert(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action), label, g_variant_new_string(link)),
                                 g_list_index(webkit_context_menu_get_items(menu), items[i]));
      g_object_unref(action);
    }
    webkit_context_menu_remove(menu, items[i]);
  }
  return !shown;
}

void on_view_close(WebKitWebView* view, gpointer data) {
  if (NativeWindow* window = native_of(data).of(view)) native_of(data).reports().close_requested(window->id);
}

void on_view_allocated(GtkWidget* view, GdkRectangle* allocation, gpointer data) {
  NativeWindow* window = native_of(data).of(view);
  if (window) native_of(data).reports().resized(window->id, allocation->width, allocation->height);
}

// File drops: the window takes them from the web view and reports them as
// its own events, so dropped files never reach the page as web drag events.
// Other drags stay the web view's: text, and whatever is dragged within the
// page (a link offers a URI list too).
bool offers_files(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

// These handlers run before the web view's own. TRUE claims the drag and ends the emission; FALSE
// passes it on to the view.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!offers_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!offers_files(context)) return FALSE;
  // Only asks for the data: it arrives in on_drag_data, which must finish the drag.
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* view, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint, guint time,
                  gpointer native) {
  if (!offers_files(context)) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  // The page's CSS pixels are the view's over its zoom.
  double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view));
  if (NativeWindow* window = native_of(native).of(view)) {
    native_of(native).reports().files_dropped(window->id, paths, x / zoom, y / zoom);
  }
}

// The inner size is the page's: the menu bar sits above it, outside it,
// as on systems whose menu bar is not part of the client area.
void size_toplevel(NativeWindow& window, GtkWidget* menu_bar) {
  const WindowDescription& d = window.description;
  GtkWindow* toplevel = GTK_WINDOW(window.window);
  int bar_height = 0;
  if (menu_bar) gtk_widget_get_preferred_height(menu_bar, nullptr, &bar_height);
  gtk_window_set_default_size(toplevel, d.width, d.height + bar_height);
  if (!d.resizable) gtk_widget_set_size_request(window.window, d.width, d.height + bar_height);
  if (gtk_widget_get_mapped(window.window)) gtk_window_resize(toplevel, d.width, d.height + bar_height);
}

// "Centred on the screen", as a user means it: on the primary monitor, or
// where there is none, on the pointer's. The toolkit's own centring takes
// the monitor at the middle of all of them, the second one of two side by
// side. Placed as the window is made, at its size then; a Wayland
// compositor places windows itself.
void centre(GtkWidget* toplevel, gpointer) {
  GdkDisplay* display = gtk_widget_get_display(toplevel);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  GdkWindow* gdk = gtk_widget_get_window(toplevel);
  if (!monitor || !gdk) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  gtk_window_move(GTK_WINDOW(toplevel), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

}  // namespace

void GtkNative::tag(gpointer widget, WindowId id) {
  g_object_set_data(G_OBJECT(widget), "quarvel-window", GSIZE_TO_POINTER(id));
}

NativeWindow* GtkNative::of(gpointer widget) {
  return find(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(widget), "quarvel-window")));
}

void GtkNative::build_toplevel(NativeWindow& window) {
  const WindowDescription& d = window.description;
  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window.window = toplevel;
  tag(toplevel, window.id);
  gtk_window_set_title(GTK_WINDOW(toplevel), d.title.c_str());
  // The label as the window role, so that tools (and our tests) can tell windows apart.
  gtk_window_set_role(GTK_WINDOW(toplevel), d.label.c_str());
  gtk_window_set_resizable(GTK_WINDOW(toplevel), d.resizable);
  gtk_window_set_decorated(GTK_WINDOW(toplevel), d.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(toplevel), d.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(toplevel), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(toplevel), d.focus);
  if (icon_) gtk_window_set_icon(GTK_WINDOW(toplevel), icon_);
  if (d.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(toplevel));
    if (visual) gtk_widget_set_visual(toplevel, visual);
    gtk_widget_set_app_paintable(toplevel, TRUE);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), make_cover(window), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(toplevel), box);
  gtk_widget_show_all(box);

  size_toplevel(window, nullptr);
  if (d.centered) g_signal_connect(toplevel, "realize", G_CALLBACK(centre), nullptr);

  g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(toplevel, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(toplevel, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(toplevel, "configure-event", G_CALLBACK(on_configure), this);
}

void GtkNative::build_view(NativeWindow& window, WebKitUserContentManager* content, GtkWidget* menu_bar) {
  const WindowDescription& d = window.description;
  // Later views share the first view's web process: one process instead of
  // one per window. Under a driver every view is an automation view, from
  // construction; a related view inherits it.
  WebKitWebView* related = nullptr;
  for (auto& [id, made] : windows_) {
    if (made->view) {
      related = made->view;
      break;
    }
  }
  gboolean automation = options_.automation;
  window.view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                             "is-controlled-by-automation", automation, nullptr));
  tag(window.view, window.id);
  if (d.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(window.view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(gtk_widget_get_parent(window.cover)), GTK_WIDGET(window.view));
  gtk_widget_show(GTK_WIDGET(window.view));
  // A window already on the screen had nothing to give the keyboard to.
  if (gtk_widget_get_mapped(window.window) && !gtk_window_get_focus(GTK_WINDOW(window.window))) {
    gtk_widget_grab_focus(GTK_WIDGET(window.view));
  }
  if (menu_bar) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window.window));
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), menu_bar, 0);
    gtk_widget_show_all(menu_bar);
    size_toplevel(window, menu_bar);
  }

  WebKitWebView* view = window.view;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_gone), this);
  g_signal_connect_after(view, "map", G_CALLBACK(on_view_mapped), this);
  if (webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)) ==
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
    g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), this);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_permission_query), this);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view, "size-allocate", G_CALLBACK(on_view_allocated), this);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), this);
  // The driver closes a window through its view, as a user's close would;
  // a page's own window.close() reaches here too, so only under a driver.
  if (automation) g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
}

}  // namespace quarvel::shell::gtk
