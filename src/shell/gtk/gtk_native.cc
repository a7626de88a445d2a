#include "shell/gtk/gtk_native.h"

#include <EGL/egl.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "shell/automation.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/runtime/runtime.h"

namespace quarvel::shell::gtk {
namespace {

// The render node that WebKit's web process uses.
constexpr const char* kRenderNodeVariable = "WEBKIT_WEB_RENDER_DEVICE_FILE";

std::string data_folder(const gchar* base, const std::string& identifier) {
  gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

}  // namespace

GtkNative::~GtkNative() {
  unwatch_session_end();
  // The runtime has destroyed its windows; any left go unreported.
  auto left = std::move(windows_);
  windows_.clear();
  for (auto& [id, window] : left) gtk_widget_destroy(window->window);
  while (!downloads_.empty()) forget_download(downloads_.begin()->first);
  if (context_) {
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(context_);
  }
  if (icon_) g_object_unref(icon_);
  if (compiling_) g_cancellable_cancel(compiling_);
  g_clear_object(&compiling_);
  g_clear_object(&filters_);
  if (remote_block_) webkit_user_content_filter_unref(remote_block_);
}

std::string GtkNative::cache_folder() const { return data_folder(g_get_user_cache_dir(), settings_.identifier); }

Result<void> GtkNative::start(const Settings& settings, runtime::Reports& reports) {
  settings_ = settings;
  reports_ = &reports;
  // X11 wherever there is an X display (Xwayland on GNOME): a Wayland client
  // can neither centre its windows nor keep the splash above the others.
  // Native Wayland otherwise; the user's own GDK_BACKEND wins. Once a
  // process: the toolkit keeps each list it is given and frees none.
  static const bool chosen = [] {
    if (!g_getenv("GDK_BACKEND")) gdk_set_allowed_backends("x11,wayland");
    return true;
  }();
  (void)chosen;
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  std::string data_path = data_folder(g_get_user_data_dir(), settings_.identifier);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_path.c_str(), "base-cache-directory", cache_folder().c_str(), nullptr);
  // Cookies are kept there too, as the page's other storage is: without a
  // file of their own, they end with the run.
  gchar* cookies = g_build_filename(data_path.c_str(), "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  watch_downloads();
  register_schemes();
  compile_remote_block();
  if (options_.automation) allow_automation();

  const Icon& icon = settings_.icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4) {
    icon_ = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                     icon.width, icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon_);
  }
  watch_session_end();
  return {};
}

void GtkNative::post(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

NativeWindow* GtkNative::find(WindowId id) {
  auto found = windows_.find(id);
  return found == windows_.end() ? nullptr : found->second.get();
}

Result<void> GtkNative::open_window(WindowId id, const WindowDescription& description) {
  auto& window = *windows_.emplace(id, std::make_unique<NativeWindow>()).first->second;
  window.id = id;
  window.description = description;
  build_toplevel(window);
  return {};
}

void GtkNative::add_view(WindowId id, const runtime::ViewSetup& setup) {
  NativeWindow* window = find(id);
  if (!window) return;
  WebKitUserContentManager* content = make_content(id, setup);
  build_view(*window, content, setup.menu ? make_menu_bar(id, *setup.menu) : nullptr);
  g_object_unref(content);
}

// Only the render node's search holds the first load (prepare_engine_environment).
bool GtkNative::loads_at_once() const {
  const char* node = std::getenv(kRenderNodeVariable);
  return node && *node;
}

void GtkNative::load(WindowId id, const std::string& url) {
  NativeWindow* window = find(id);
  if (!window || !window->view) return;
  webkit_web_view_load_uri(window->view, url.c_str());
  // A hidden window still exists on the display, unmapped.
  gtk_widget_realize(window->window);
}

void GtkNative::evaluate(WindowId id, const std::string& script) {
  NativeWindow* window = find(id);
  if (!window || !window->view) return;
  webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::optional<std::string> GtkNative::page_url(WindowId id) {
  NativeWindow* window = find(id);
  const char* uri = window && window->view ? webkit_web_view_get_uri(window->view) : nullptr;
  if (!uri) return std::nullopt;
  return std::string(uri);
}

bool GtkNative::view_mapped(WindowId id) {
  NativeWindow* window = find(id);
  return window && window->view && gtk_widget_get_mapped(GTK_WIDGET(window->view));
}

void GtkNative::present(WindowId id) {
  NativeWindow* window = find(id);
  if (!window) return;
  // Mapped now, so that the X server paints the first frame as it maps the
  // window, while the rest is made.
  gtk_widget_realize(window->window);
  if (!gtk_widget_get_visible(window->window)) gtk_window_present(GTK_WINDOW(window->window));
  gdk_display_flush(gtk_widget_get_display(window->window));
}

void GtkNative::show(WindowId id) {
  if (NativeWindow* window = find(id)) gtk_widget_show(window->window);
}

void GtkNative::hide(WindowId id) {
  if (NativeWindow* window = find(id)) gtk_widget_hide(window->window);
}

void GtkNative::focus(WindowId id) {
  NativeWindow* window = find(id);
  if (!window) return;
  gtk_window_present(GTK_WINDOW(window->window));
  if (window->view) gtk_widget_grab_focus(GTK_WIDGET(window->view));
}

void GtkNative::minimize(WindowId id) {
  if (NativeWindow* window = find(id)) gtk_window_iconify(GTK_WINDOW(window->window));
}

void GtkNative::maximize(WindowId id) {
  if (NativeWindow* window = find(id)) gtk_window_maximize(GTK_WINDOW(window->window));
}

void GtkNative::destroy(WindowId id) {
  NativeWindow* window = find(id);
  if (!window) return;
  // Its dialogs are cancelled first: the engine's print dialog runs a loop
  // of its own, which would otherwise outlive the window and hold the shell.
  GList* toplevels = gtk_window_list_toplevels();
  g_list_foreach(toplevels, reinterpret_cast<GFunc>(g_object_ref), nullptr);
  for (GList* each = toplevels; each; each = each->next) {
    if (GTK_IS_DIALOG(each->data) && gtk_window_get_transient_for(GTK_WINDOW(each->data)) == GTK_WINDOW(window->window)) {
      gtk_dialog_response(GTK_DIALOG(each->data), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free_full(toplevels, g_object_unref);
  gtk_widget_destroy(window->window);
}

void GtkNative::destroyed(WindowId id) {
  reports_->destroyed(id);
  windows_.erase(id);
}

std::optional<PageOrigin> GtkNative::origin_of(const std::string& url) {
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  const char* host = g_uri_get_host(parsed);
  PageOrigin origin{g_uri_get_scheme(parsed), host ? host : "", g_uri_get_port(parsed)};
  g_uri_unref(parsed);
  return origin;
}

namespace {

// Where there is no render node, WebKit still opens an EGL display in this
// process at the first load, only to look for one, which loads the software
// GL driver: 30 to 40 ms on the UI thread and 50 MiB kept for the run, to
// find nothing. The EGL loader reads its list of drivers once, at its first
// call: made now with an empty list, this process's EGL has none and the
// look ends at once. The list is put back before any other process starts:
// the web processes need a display of their own, from the machine's drivers.
void spare_gl_driver() {
  constexpr const char* kDrivers = "__EGL_VENDOR_LIBRARY_FILENAMES";
  const char* given = std::getenv(kDrivers);
  std::optional<std::string> kept = given ? std::optional<std::string>(given) : std::nullopt;
  setenv(kDrivers, "/dev/null", 1);
  eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (kept) {
    setenv(kDrivers, kept->c_str(), 1);
  } else {
    unsetenv(kDrivers);
  }
}

// Settings for this process's web engine, given through its environment (the
// web processes inherit it). Runs after the start-up record is taken, so
// none of it reaches the analysis server or a relaunched shell.
void prepare_engine_environment(const runtime::BackendOptions& options) {
  // WebKit opens an inspector port when it starts if these are set; only
  // a driver's session may have one.
  for (const auto& name : unwanted_inspector_variables(options.automation)) unsetenv(name.c_str());

  // Without a render node (virtual displays, some virtual machines) the web
  // view's DMA-BUF renderer paints seconds late; the shared-memory path is
  // immediate. Decided before WebKit starts; a user's own choice wins.
  // (Naming a node that does not exist would also spare WebKit its look for
  // one, but the web process then lays pages out at the wrong size in a
  // GNOME session.)
  std::error_code error;
  bool render_node = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) render_node = true;
  }
  if (!render_node) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // On the shared-memory path the views are drawn with cairo and the toolkit
  // needs no GL; left on, it loads a GL driver while it opens the display,
  // before the splash can be shown (130 ms with the software driver).
  const char* shared_memory = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (!shared_memory || !*shared_memory || std::string_view(shared_memory) == "0") return;
  setenv("GDK_GL", "disable", 0);
  if (!render_node) spare_gl_driver();
}

}  // namespace

std::unique_ptr<Backend> make_backend(int argc, char** argv) {
  // First, before anything changes the environment (the engine's settings
  // below, the toolkit's start, which takes DESKTOP_STARTUP_ID away).
  StartupRecord record = runtime::record_startup(argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                                                          : std::vector<std::string>());
  runtime::BackendOptions options = runtime::read_backend_options(record.args);
  prepare_engine_environment(options);
  return std::make_unique<runtime::Runtime>(std::make_unique<GtkNative>(options), std::move(record));
}

}  // namespace quarvel::shell::gtk
