#pragma once

// The GTK 3 + WebKitGTK window shell: the application, its windows and
// their event loop. The bridge protocol is the portable core's
// (shell/bridge); this backend is its transport.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/bridge/core.h"
#include "shell/gtk/automation.h"
#include "shell/gtk/bridge_transport.h"
#include "shell/gtk/ui_queue.h"
#include "shell/gtk/windows.h"
#include "shell/shell.h"

namespace quarvel::shell::gtk {

class GtkShell : public App, public Backend {
 public:
  GtkShell(StartupRecord record, BackendOptions options);
  ~GtkShell() override;

  // Backend
  Result<void> build(Handlers handlers, const Settings& settings) override;
  int run() override;

  // App
  Result<WindowPtr> create_window(const WindowDescription& description) override;
  WindowPtr window(const std::string& label) override;
  void post(std::function<void()> work) override;
  const StartupRecord& startup_record() const override { return record_; }

  // For the window handles, the signal handlers and the schemes (UI thread).
  WindowRegistry& windows() { return windows_; }
  // The shell's own cache folder, beside the web engine's.
  std::string cache_folder() const;
  bridge::Core& bridge() { return *bridge_; }
  WindowPtr handle(const WindowRecord& record);
  void close_window(WindowRecord& record);
  void window_destroyed(std::uint64_t id);
  // Hands an open window's event to the shell's handler.
  void report(std::uint64_t id, const WindowEvent& event);
  // A close request to every open window's handler, as the user's would.
  void report_close_to_all();
  // Ends the run as closing every window would, once; run() returns `status`.
  void end_session(int status);
  const Handlers& handlers() const { return handlers_; }
  const Settings& settings() const { return settings_; }
  const BackendOptions& options() const { return options_; }
  static constexpr const char* kScheme = "quarvel";
  // Where a window's embedded page is served.
  static std::string page_uri(const std::string& page) { return std::string(kScheme) + "://app/" + page; }

 private:
  void report(const WindowRecord& record, const WindowEvent& event);
  // A window in two steps: its toplevel, registered and found by its label
  // (and on the screen when it has a first frame to show), then its web
  // view and menu bar, its page loading.
  Result<std::uint64_t> open_window(const WindowDescription& description);
  void complete_window(WindowRecord& record);
  void setup_context();
  void destroy_all_windows();

  StartupRecord record_;
  BackendOptions options_;
  std::shared_ptr<UiQueue> queue_;
  WindowRegistry windows_;
  Handlers handlers_;
  Settings settings_;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  BridgeTransport transport_;
  std::unique_ptr<bridge::Core> bridge_;
  bool running_ = false;
  int exit_status_ = 0;
  bool ending_ = false;
};

}  // namespace quarvel::shell::gtk
