#include "shell/gtk/gtk_shell.h"

#include <cstdlib>
#include <filesystem>

#include "base/log.h"
#include "platform/exe.h"
#include "shell/gtk/gtk_backend.h"

namespace quarvel::shell::gtk {
namespace {

std::string data_folder(const gchar* base, const std::string& identifier) {
  gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(record->window), "quarvel-shell"));
  // The handler may block (the server's stop); the close always goes ahead.
  shell->report(*record, {WindowEventKind::CloseRequested, {}});
  return FALSE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(widget), "quarvel-shell"));
  shell->window_destroyed(GPOINTER_TO_SIZE(data));
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(record->window), "quarvel-shell"));
  shell->report(*record, {event->in ? WindowEventKind::Focused : WindowEventKind::Unfocused, {}});
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* record = static_cast<WindowRecord*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  trace(record->description.label + ": loaded " + (uri ? uri : ""));
  if (!record->first_load_done) {
    auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(record->window), "quarvel-shell"));
    shell->first_load_finished(*record);
  }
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
                  guint time, gpointer user) {
  if (!offers_files(context)) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  auto* record = static_cast<WindowRecord*>(user);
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
  auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(record->window), "quarvel-shell"));
  if (!event.paths.empty()) shell->report(*record, event);
}

}  // namespace

void trace(const std::string& text) {
  static const bool enabled = std::getenv("QUARVEL_SHELL_TRACE") != nullptr;
  if (enabled) log_error_line("[shell] " + text);
}

GtkShell::GtkShell(StartupRecord record)
    : record_(std::move(record)), core_(std::make_shared<Core>()) {
  core_->shell = this;
  core_->ui_thread = std::this_thread::get_id();
}

GtkShell::~GtkShell() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(core_->mutex);
    core_->shell = nullptr;
    dropped.swap(core_->queue);
    core_->open_windows.clear();
  }
  dropped.clear();
  destroy_all_windows();
  if (context_) g_object_unref(context_);
  if (icon_) g_object_unref(icon_);
}

void GtkShell::setup_context() {
  const std::string& id = settings_.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_folder(g_get_user_data_dir(), id).c_str(),
      "base-cache-directory", data_folder(g_get_user_cache_dir(), id).c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  register_pages_scheme(context_, *this);
  register_asset_scheme(context_, *this);

  const Icon& icon = settings_.icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4) {
    icon_ = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()),
                                     GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                     icon.width * 4, nullptr, nullptr);
  }
}

Result<void> GtkShell::build(Handlers handlers, const Settings& settings) {
  handlers_ = std::move(handlers);
  settings_ = settings;
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  setup_context();
  if (icon_) gtk_window_set_default_icon(icon_);

  for (const auto& description : settings_.windows) {
    auto made = create_window(description);
    if (!made) {
      destroy_all_windows();
      return Error{made.error()};
    }
  }
  if (handlers_.setup) {
    auto outcome = handlers_.setup(*this);
    if (!outcome) {
      destroy_all_windows();
      return outcome;
    }
  }
  return {};
}

int GtkShell::run() {
  if (windows_.empty()) return 0;
  running_ = true;
  gtk_main();
  running_ = false;
  std::lock_guard lock(core_->mutex);
  core_->shell = nullptr;
  return 0;
}

Result<WindowPtr> GtkShell::create_window(const WindowDescription& d) {
  for (const auto& [id, existing] : windows_) {
    if (existing->description.label == d.label) {
      return Error{"a window with label `" + d.label + "` already exists"};
    }
  }
  auto record = std::make_unique<WindowRecord>();
  record->id = next_id_++;
  record->description = d;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = window;
  g_object_set_data(G_OBJECT(window), "quarvel-shell", this);
  gtk_window_set_title(GTK_WINDOW(window), d.title.c_str());
  // The label as the window role, so that tools (and our tests) can tell windows apart.
  gtk_window_set_role(GTK_WINDOW(window), d.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), d.width, d.height);
  gtk_window_set_resizable(GTK_WINDOW(window), d.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), d.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), d.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), d.focus);
  if (d.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (!d.resizable) gtk_widget_set_size_request(window, d.width, d.height);
  if (icon_) gtk_window_set_icon(GTK_WINDOW(window), icon_);
  if (d.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  WebKitUserContentManager* content = make_content_manager(*this, *record);
  // Later views share the first view's web process: one process instead of
  // one per window.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  record->view = WEBKIT_WEB_VIEW(related
      ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr)
      : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  attach_bridge(*this, *record);
  if (d.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(record->view, &clear);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (d.application_menu && !handlers_.menu.empty()) {
    gtk_box_pack_start(GTK_BOX(box), make_menu_bar(*this, *record, handlers_.menu), FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(record->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), record.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), GSIZE_TO_POINTER(record->id));
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), record.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), record.get());
  g_signal_connect(record->view, "load-changed", G_CALLBACK(on_load_changed), record.get());
  g_signal_connect(record->view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(record->view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(record->view, "drag-data-received", G_CALLBACK(on_drag_data), record.get());

  std::string uri = std::string(kScheme) + "://app/" + d.page;
  webkit_web_view_load_uri(record->view, uri.c_str());
  // A hidden window still exists on the display, unmapped.
  gtk_widget_realize(window);
  if (d.visible) gtk_window_present(GTK_WINDOW(window));
  trace(d.label + ": created " + (d.visible ? "visible" : "hidden") + " on " + uri);

  WindowRecord& stored = *record;
  windows_.emplace(record->id, std::move(record));
  {
    std::lock_guard lock(core_->mutex);
    core_->open_windows.emplace(stored.id, stored.description.label);
  }
  return handle(stored);
}

WindowPtr GtkShell::handle(const WindowRecord& record) {
  return std::make_shared<GtkWindowHandle>(core_, record.id, record.description.label);
}

WindowPtr GtkShell::window(const std::string& label) {
  std::lock_guard lock(core_->mutex);
  for (const auto& [id, open_label] : core_->open_windows) {
    if (open_label == label) return std::make_shared<GtkWindowHandle>(core_, id, label);
  }
  return nullptr;
}

WindowRecord* GtkShell::find(std::uint64_t id) {
  auto found = windows_.find(id);
  return found == windows_.end() || found->second->closing ? nullptr : found->second.get();
}

namespace {

gboolean drain(gpointer data) {
  auto& core = *static_cast<std::shared_ptr<Core>*>(data);
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(core->mutex);
      if (core->queue.empty() || !core->shell) {
        core->drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      work = std::move(core->queue.front());
      core->queue.pop_front();
    }
    work();
  }
}

}  // namespace

void post_to(const std::shared_ptr<Core>& core, std::function<void()> work) {
  std::lock_guard lock(core->mutex);
  if (!core->shell) return;
  core->queue.push_back(std::move(work));
  if (core->drain_scheduled) return;
  core->drain_scheduled = true;
  // One idle source drains the whole queue, which keeps the posting order.
  g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<Core>(core),
                  [](gpointer data) { delete static_cast<std::shared_ptr<Core>*>(data); });
}

void GtkShell::post(std::function<void()> work) { post_to(core_, std::move(work)); }

void GtkShell::report(WindowRecord& record, const WindowEvent& event) {
  if (!handlers_.on_window_event) return;
  GtkWindowHandle window(core_, record.id, record.description.label);
  handlers_.on_window_event(*this, window, event);
}

void GtkShell::close_window(WindowRecord& record) {
  if (record.closing) return;
  report(record, {WindowEventKind::CloseRequested, {}});
  record.closing = true;
  gtk_widget_destroy(record.window);
}

void GtkShell::window_destroyed(std::uint64_t id) {
  auto found = windows_.find(id);
  if (found == windows_.end()) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->open_windows.erase(id);
  }
  found->second->closing = true;
  report(*found->second, {WindowEventKind::Destroyed, {}});
  trace(found->second->description.label + ": destroyed");
  windows_.erase(found);
  // Hidden windows count as open: the loop ends with the last window.
  if (windows_.empty() && running_) gtk_main_quit();
}

void GtkShell::destroy_all_windows() {
  while (!windows_.empty()) {
    WindowRecord& record = *windows_.begin()->second;
    std::uint64_t id = record.id;
    record.closing = true;
    gtk_widget_destroy(record.window);
    windows_.erase(id);  // no-op when the destroy signal already removed it
  }
}

void GtkShell::put_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  state_[type] = std::move(value);
}

std::shared_ptr<void> GtkShell::get_state(std::type_index type) {
  std::lock_guard lock(state_mutex_);
  auto found = state_.find(type);
  return found == state_.end() ? nullptr : found->second;
}

std::unique_ptr<Backend> make_backend(int argc, char** argv) {
  // Without a render node (virtual displays, some virtual machines) the web
  // view's DMA-BUF renderer paints seconds late; the shared-memory path is
  // immediate. Decided before WebKit starts; a user's own choice wins.
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) {
    std::error_code error;
    bool render_node = false;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
      if (entry.path().filename().string().rfind("renderD", 0) == 0) render_node = true;
    }
    if (!render_node) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  StartupRecord record;
  if (auto exe = platform::current_exe()) record.executable = exe->string();
  for (int i = 1; i < argc; ++i) record.args.emplace_back(argv[i]);
  return std::make_unique<GtkShell>(std::move(record));
}

}  // namespace quarvel::shell::gtk
