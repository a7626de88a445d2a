#pragma once

// The native layer on GTK 3 + WebKitGTK 4.1: toplevels, web views, the
// shell's schemes and the desktop, each call of runtime::Native made with
// the toolkit, and the toolkit's signals reported back. It decides nothing
// about what to hold, drop or lift: the runtime does.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/automation.h"
#include "shell/runtime/native.h"

namespace quarvel::shell::gtk {

using runtime::WindowId;

// The isolated world of the shell's own scripts in every page (the bridge's
// channel, the first-paint watch); page scripts never run in it.
inline constexpr const char* kShellWorld = "quarvel";

// A window's widgets, from open_window until its destroy signal.
struct NativeWindow {
  WindowId id = 0;
  WindowDescription description;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* cover = nullptr;  // the first frame over the view
  // The plain colour the cover shows without a first frame of its own: the
  // page's background once told, the one kept from the last run before.
  std::optional<GdkRGBA> colour;
  std::string remembered;  // the file that keeps it for the next run
};

class GtkNative : public runtime::Native {
 public:
  explicit GtkNative(BackendOptions options) : options_(options) {}
  ~GtkNative() override;

  Result<void> start(const Settings& settings, runtime::Reports& reports) override;
  void run() override { gtk_main(); }
  void quit() override { gtk_main_quit(); }
  void post(std::function<void()> work) override;
  Result<void> open_window(WindowId id, const WindowDescription& description) override;
  void add_view(WindowId id, const runtime::ViewSetup& setup) override;
  void load(WindowId id, const std::string& url) override;
  std::string_view bridge_source() const override;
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
  void lift_cover(WindowId id) override;
  bool tell_background(WindowId id, const std::string& css) override;
  void ask_paint_report(WindowId id) override;
  void choose_files(WindowId id, const runtime::FileChooser& chooser, Chosen chosen) override;
  void open_with_default(const std::string& text, Opened done) override;
  std::optional<PageOrigin> origin_of(const std::string& url) override;

  // For the toolkit's callbacks and the backend's tests (UI thread).
  runtime::Reports& reports() { return *reports_; }
  const Settings& settings() const { return settings_; }
  const BackendOptions& options() const { return options_; }
  NativeWindow* find(WindowId id);
  // The window a widget (its toplevel, view or cover, once tagged) belongs
  // to; null once the window is destroyed.
  static void tag(gpointer widget, WindowId id);
  NativeWindow* of(gpointer widget);
  NativeWindow* labelled(const std::string& label);
  // The window's destroy signal: reported, then forgotten.
  void destroyed(WindowId id);
  // The shell's own cache folder, beside the web engine's.
  std::string cache_folder() const;

 private:
  BackendOptions options_;
  runtime::Reports* reports_ = nullptr;
  Settings settings_;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::map<WindowId, std::unique_ptr<NativeWindow>> windows_;
};

}  // namespace quarvel::shell::gtk
