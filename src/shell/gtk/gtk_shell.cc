#include "shell/gtk/gtk_shell.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/exe.h"
#include "shell/gtk/first_frame.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/schemes.h"
#include "shell/gtk/session_end.h"
#include "shell/gtk/window_handle.h"
#include "shell/trace.h"

namespace quarvel::shell::gtk {
namespace {

std::string data_folder(const gchar* base, const std::string& identifier) {
  gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

}  // namespace

GtkShell::GtkShell(StartupRecord record, BackendOptions options)
    : record_(std::move(record)),
      options_(options),
      queue_(std::make_shared<UiQueue>()),
      windows_(queue_),
      transport_(*this) {
  queue_->shell = this;
  queue_->ui_thread = std::this_thread::get_id();
}

GtkShell::~GtkShell() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->shell = nullptr;
    dropped.swap(queue_->queue);
    queue_->open_windows.clear();
  }
  dropped.clear();
  unwatch_session_end(*this);
  destroy_all_windows();
  bridge_.reset();
  if (context_) g_object_unref(context_);
  if (icon_) g_object_unref(icon_);
}

std::string GtkShell::cache_folder() const { return data_folder(g_get_user_cache_dir(), settings_.identifier); }

void GtkShell::setup_context() {
  const std::string& id = settings_.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_folder(g_get_user_data_dir(), id).c_str(),
      "base-cache-directory", cache_folder().c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  register_pages_scheme(context_, *this);
  register_asset_scheme(context_, *this);
  if (options_.automation) allow_automation(context_, *this);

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
  // X11 wherever there is an X display (Xwayland on GNOME): a Wayland client
  // can neither centre its windows nor keep the splash above the others.
  // Native Wayland otherwise; the user's own GDK_BACKEND wins.
  if (!g_getenv("GDK_BACKEND")) gdk_set_allowed_backends("x11,wayland");
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  bridge::Config config{{kScheme, settings_.remote_access.origin, settings_.remote_access.window},
                        {settings_.product_name, settings_.version},
                        settings_.open_pattern,
                        [this] { return handlers_.remote_trusted && handlers_.remote_trusted(*this); },
                        base::post_to_file_worker};
  auto on_command = [this](Invocation invocation) {
    if (handlers_.on_command) {
      handlers_.on_command(*this, std::move(invocation));
    } else {
      invocation.responder.reject("command " + invocation.command + " not found");
    }
  };
  bridge_ = std::make_unique<bridge::Core>(std::move(config), transport_, on_command,
                                           [queue = queue_](std::function<void()> work) {
                                             post_to(queue, std::move(work));
                                           });
  setup_context();
  if (icon_) gtk_window_set_default_icon(icon_);
  watch_session_end(*this);

  // The declared windows exist before the setup hook runs, hidden and found
  // by their labels; their web views come right after it. A window that the
  // hook opens (the splash) is then on the screen in its first frame before
  // the web engine's own start-up work, which the first view pays for.
  std::vector<std::uint64_t> declared;
  for (const auto& description : settings_.windows) {
    auto opened = open_window(description);
    if (!opened) {
      destroy_all_windows();
      return Error{opened.error()};
    }
    declared.push_back(*opened);
  }
  if (handlers_.setup) {
    auto outcome = handlers_.setup(*this);
    if (!outcome) {
      destroy_all_windows();
      return outcome;
    }
  }
  for (std::uint64_t id : declared) {
    if (WindowRecord* record = windows_.find(id)) complete_window(*record);
  }
  return {};
}

int GtkShell::run() {
  if (windows_.empty()) return 0;
  running_ = true;
  gtk_main();
  running_ = false;
  std::lock_guard lock(queue_->mutex);
  queue_->shell = nullptr;
  return exit_status_;
}

Result<WindowPtr> GtkShell::create_window(const WindowDescription& d) {
  auto opened = open_window(d);
  if (!opened) return Error{opened.error()};
  WindowRecord& record = *windows_.find(*opened);
  complete_window(record);
  return handle(record);
}

Result<std::uint64_t> GtkShell::open_window(const WindowDescription& d) {
  if (windows_.has_label(d.label)) return Error{"a window with label `" + d.label + "` already exists"};
  WindowRecord& record = windows_.add(d);
  bridge_->window_opened(record.id, d.label);
  build_toplevel(*this, record, icon_);
  if (d.visible && d.first_frame) {
    // On the screen now: the X server paints the first frame as the window
    // maps, while the rest is made.
    gtk_widget_realize(record.window);
    gtk_window_present(GTK_WINDOW(record.window));
    gdk_display_flush(gtk_widget_get_display(record.window));
  }
  windows_.publish(record);
  return record.id;
}

void GtkShell::complete_window(WindowRecord& record) {
  const WindowDescription& d = record.description;
  WebKitUserContentManager* content = transport_.content_manager(record);
  watch_first_paint(*this, record.id, content);
  GtkWidget* menu_bar = d.application_menu && !handlers_.menu.empty()
                            ? make_menu_bar(*this, record.id, handlers_.menu)
                            : nullptr;
  add_view(*this, record, content, context_, windows_.first_view(), menu_bar);
  g_object_unref(content);
  transport_.attach(record);

  std::string uri = page_uri(d.page);
  webkit_web_view_load_uri(record.view, uri.c_str());
  // A hidden window still exists on the display, unmapped.
  gtk_widget_realize(record.window);
  if (d.visible && !gtk_widget_get_visible(record.window)) gtk_window_present(GTK_WINDOW(record.window));
  trace(d.label + ": created " + (d.visible ? "visible" : "hidden") + " on " + uri);
}

WindowPtr GtkShell::handle(const WindowRecord& record) {
  return std::make_shared<GtkWindowHandle>(queue_, record.id, record.description.label);
}

WindowPtr GtkShell::window(const std::string& label) {
  auto id = windows_.id_of(label);
  return id ? std::make_shared<GtkWindowHandle>(queue_, *id, label) : nullptr;
}

void GtkShell::post(std::function<void()> work) { post_to(queue_, std::move(work)); }

void GtkShell::report(std::uint64_t id, const WindowEvent& event) {
  if (WindowRecord* record = windows_.find(id)) report(*record, event);
}

void GtkShell::report(const WindowRecord& record, const WindowEvent& event) {
  if (!handlers_.on_window_event) return;
  GtkWindowHandle window(queue_, record.id, record.description.label);
  handlers_.on_window_event(*this, window, event);
}

void GtkShell::report_close_to_all() {
  for (std::uint64_t id : windows_.open_ids()) report(id, {WindowEventKind::CloseRequested, {}});
}

void GtkShell::end_session(int status) {
  if (ending_) return;  // a second signal while the first one's stop runs
  ending_ = true;
  exit_status_ = status;
  report_close_to_all();
  destroy_all_windows();
  if (running_) gtk_main_quit();
}

void GtkShell::close_window(WindowRecord& record) {
  if (record.closing) return;
  report(record, {WindowEventKind::CloseRequested, {}});
  record.closing = true;
  gtk_widget_destroy(record.window);
}

void GtkShell::window_destroyed(std::uint64_t id) {
  WindowRecord* record = windows_.find_closing(id);
  if (!record) return;
  record->closing = true;
  bridge_->window_closed(id);
  windows_.unpublish(id);
  report(*record, {WindowEventKind::Destroyed, {}});
  trace(record->description.label + ": destroyed");
  windows_.remove(id);
  // Hidden windows count as open: the loop ends with the last window.
  if (windows_.empty() && running_) gtk_main_quit();
}

void GtkShell::destroy_all_windows() {
  while (WindowRecord* record = windows_.any()) {
    std::uint64_t id = record->id;
    record->closing = true;
    gtk_widget_destroy(record->window);
    windows_.remove(id);  // no-op when the destroy signal already removed it
  }
}

namespace {

// Settings for this process's web engine, given through its environment (the
// web processes inherit it). Runs after the start-up record is taken, so
// none of it reaches the analysis server or a relaunched shell.
void prepare_engine_environment(const BackendOptions& options) {
  // WebKit opens an inspector port when it starts if these are set; only
  // a driver's session may have one.
  for (const auto& name : inspector_variables(options)) unsetenv(name.c_str());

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
  // On the shared-memory path the views are drawn with cairo and the toolkit
  // needs no GL; left on, it loads a GL driver while it opens the display,
  // before the splash can be shown (130 ms with the software driver).
  const char* shared_memory = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (shared_memory && *shared_memory && std::string_view(shared_memory) != "0") setenv("GDK_GL", "disable", 0);
}

}  // namespace

std::unique_ptr<Backend> make_backend(int argc, char** argv) {
  StartupRecord record;
  // First, before anything changes the environment (the engine's settings
  // below, the toolkit's start, which takes DESKTOP_STARTUP_ID away).
  record.environment = platform::current_environment();
  if (auto exe = platform::current_exe()) record.executable = exe->string();
  for (int i = 1; i < argc; ++i) record.args.emplace_back(argv[i]);
  BackendOptions options = read_backend_options(record.args);
  prepare_engine_environment(options);
  return std::make_unique<GtkShell>(std::move(record), options);
}

}  // namespace quarvel::shell::gtk
