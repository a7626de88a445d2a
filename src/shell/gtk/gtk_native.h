#pragma once

// The native layer on GTK 3 + WebKitGTK 4.1: each call of runtime::Native
// made with the toolkit, and the toolkit's signals reported back. It
// decides nothing about what to hold, drop or lift: the runtime does. The
// class is spread over one file per concern, named below.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/runtime/native.h"
#include "shell/runtime/startup.h"

namespace quarvel::shell::gtk {

using runtime::WindowId;

// The isolated world of the shell's own scripts in every page (the bridge's
// channel, the first-paint watch); page scripts never run in it.
inline constexpr const char* kShellWorld = "quarvel";

// The environment variables with which WebKit would open an inspector port
// that `options` does not want: removed from the shell's own environment
// before WebKit reads them.
std::vector<std::string> inspector_variables(const runtime::BackendOptions& options);

// A window's widgets, from open_window until its destroy signal.
struct NativeWindow {
  WindowId id = 0;
  WindowDescription description;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* cover = nullptr;  // the first frame over the view
  // The plain colour the cover shows without a first frame of its own, as
  // the runtime says; the toolkit's until it does.
  std::optional<GdkRGBA> colour;
  std::string remembered;  // the file that keeps the pages' colour between runs
  GtkWidget* find_bar = nullptr;  // over the view, once asked for
  GtkWidget* find_entry = nullptr;
  bool buttons_taken = false;  // the last back or forward button press, by the shell
  bool remote_blocked = false;
};

class GtkNative : public runtime::Native {
 public:
  explicit GtkNative(runtime::BackendOptions options) : options_(options) {}
  ~GtkNative() override;

  // gtk_native.cc: the application, the window operations.
  Result<void> start(const Settings& settings, runtime::Reports& reports) override;
  void run() override { gtk_main(); }
  void quit() override { gtk_main_quit(); }
  void post(std::function<void()> work) override;
  Result<void> open_window(WindowId id, const WindowDescription& description) override;
  void add_view(WindowId id, const runtime::ViewSetup& setup) override;
  void load(WindowId id, const std::string& url) override;
  bool loads_at_once() const override;
  void evaluate(WindowId id, const std::string& script) override;
  std::optional<std::string> page_url(WindowId id) override;
  bool view_mapped(WindowId id) override;
  void present(WindowId id) override;
  void show(WindowId id) override;
  void hide(WindowId id) override;
  void focus(WindowId id) override;
  void minimize(WindowId id) override;
  void maximize(WindowId id) override;
  void destroy(WindowId id) override;
  std::optional<PageOrigin> origin_of(const std::string& url) override;
  // content.cc
  std::string_view bridge_source() const override;
  void block_remote_loads(WindowId id) override;
  // first_frame.cc
  void lift_cover(WindowId id) override;
  bool show_background(WindowId id, const std::string& css) override;
  std::optional<std::string> kept_background(WindowId id) override;
  void keep_background(WindowId id, const std::string& css) override;
  void ask_paint_report(WindowId id) override;
  // desktop.cc
  void choose_files(WindowId id, const runtime::FileChooser& chooser, Chosen chosen) override;
  void open_with_default(const std::string& text, Opened done) override;
  // page.cc
  void reload(WindowId id, bool bypass_cache) override;
  void set_zoom(WindowId id, double factor) override;
  void find_in_page(WindowId id) override;
  void print(WindowId id) override;
  std::optional<std::string> history_url(WindowId id, int step) override;
  void go_history(WindowId id, int step) override;
  // downloads.cc
  std::optional<std::string> downloads_folder() override;
  void cancel_download(runtime::DownloadId id) override;

  // For the toolkit's callbacks and the backend's tests (UI thread).
  runtime::Reports& reports() { return *reports_; }
  const Settings& settings() const { return settings_; }
  NativeWindow* find(WindowId id);
  // The window a widget (its toplevel, view or cover) belongs to; null once
  // the window is destroyed.
  NativeWindow* of(gpointer widget);
  NativeWindow* labelled(const std::string& label);
  WebKitWebView* view_of(WindowId id) { return find(id) ? find(id)->view : nullptr; }
  // The window's destroy signal: reported, then forgotten.
  void destroyed(WindowId id);
  // A download held from its start to its end, by the id the runtime knows.
  runtime::DownloadId keep_download(WebKitDownload* download);
  void forget_download(runtime::DownloadId id);

 private:
  // windows.cc: the toplevel, and the web view on `content` under the
  // cover with the menu bar (when given) above it; every signal of both,
  // each connected once.
  void build_toplevel(NativeWindow& window);
  void build_view(NativeWindow& window, WebKitUserContentManager* content, GtkWidget* menu_bar);
  static void tag(gpointer widget, WindowId id);
  // content.cc: what every page of a view carries, in the shell's world:
  // the bridge script with its message channel, the first-paint watch with
  // its own. The caller owns the returned reference.
  WebKitUserContentManager* make_content(WindowId id, const runtime::ViewSetup& setup);
  // The blocker of the remote origin's port, compiled at the start off the
  // UI thread so that it is ready when the server goes; a view blocked
  // before gets it once it is.
  void compile_remote_block();
  // first_frame.cc: the cover, in the place of the view to come; the
  // caller packs the result. The colour a window's pages told is kept in
  // the cache folder from one run to the next.
  GtkWidget* make_cover(NativeWindow& window);
  // menu_bar.cc: the window's menu bar; its items' choices are reported.
  GtkWidget* make_menu_bar(WindowId id, const Menu& menu);
  // schemes.cc: the embedded pages (each with its content policy) and the
  // local files of admitted pages, as the runtime decides them.
  void register_schemes();
  // downloads.cc: every download of the web context, reported.
  void watch_downloads();
  // automation.cc: a WebDriver session drives the main window's view.
  void allow_automation();
  // session_end.cc: a termination signal and the loss of the display (an
  // X server or a Wayland compositor), reported until the backend goes.
  void watch_session_end();
  void unwatch_session_end();
  // The shell's own cache folder, beside the web engine's.
  std::string cache_folder() const;

  runtime::BackendOptions options_;
  runtime::Reports* reports_ = nullptr;
  Settings settings_;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  WebKitUserContentFilterStore* filters_ = nullptr;
  WebKitUserContentFilter* remote_block_ = nullptr;
  GCancellable* compiling_ = nullptr;
  std::map<WindowId, std::unique_ptr<NativeWindow>> windows_;
  std::map<runtime::DownloadId, WebKitDownload*> downloads_;
  runtime::DownloadId next_download_ = 1;
};

}  // namespace quarvel::shell::gtk
