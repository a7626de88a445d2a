#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/content_policy.h"
#include "shell/shell.h"

namespace quarvel::shell::gtk {

class GtkShell;

// What window handles share with the shell, so that a handle used from the
// launcher thread after the application has ended does nothing.
struct Core {
  std::mutex mutex;
  GtkShell* shell = nullptr;  // null once the application has ended
  std::thread::id ui_thread;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;
  std::map<std::uint64_t, std::string> open_windows;  // id -> label

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
};

// Queues `work` for the UI thread, in order; dropped once the application has
// ended. Any thread.
void post_to(const std::shared_ptr<Core>& core, std::function<void()> work);

struct WindowRecord {
  std::uint64_t id = 0;
  WindowDescription description;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool closing = false;
  // Events sent before the window's first page has loaded wait for it, so a
  // page's listeners, registered while it loads, see them.
  bool first_load_done = false;
  std::vector<std::string> held_events;
};

class GtkWindowHandle : public Window {
 public:
  GtkWindowHandle(std::shared_ptr<Core> core, std::uint64_t id, std::string label)
      : core_(std::move(core)), id_(id), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  bool emit(const std::string& event, const nlohmann::json& payload) override;
  bool eval(const std::string& script) override;
  bool show() override;
  bool hide() override;
  bool set_focus() override;
  bool close() override;
  bool minimize() override;
  bool maximize() override;

 private:
  // Runs `op` on the UI thread with the window's record, now when already
  // there, else posted. False when the window is gone.
  bool run(std::function<void(GtkShell&, WindowRecord&)> op);

  std::shared_ptr<Core> core_;
  std::uint64_t id_;
  std::string label_;
};

class GtkShell : public App, public Backend {
 public:
  explicit GtkShell(StartupRecord record);
  ~GtkShell() override;

  // Backend
  Result<void> build(Handlers handlers, const Settings& settings) override;
  int run() override;

  // App
  Result<WindowPtr> create_window(const WindowDescription& description) override;
  WindowPtr window(const std::string& label) override;
  void post(std::function<void()> work) override;
  const StartupRecord& startup_record() const override { return record_; }

  // For the window handles and the signal handlers (UI thread).
  WindowRecord* find(std::uint64_t id);
  WindowPtr handle(const WindowRecord& record);
  void emit_event(const std::string& source, const std::string& target,
                  const std::string& event, const nlohmann::json& payload);
  void close_window(WindowRecord& record);
  void window_destroyed(std::uint64_t id);
  void report(WindowRecord& record, const WindowEvent& event);
  void first_load_finished(WindowRecord& record);
  bool admits(WindowRecord& record, const char* uri = nullptr);
  AccessRule access_rule() const;
  WindowRecord* record_of(WebKitWebView* view);
  // One bridge message; `reply` answers it (the bridge's own reply type).
  void handle_page_message(WindowRecord& record, std::string_view message,
                           std::shared_ptr<void> reply);
  // Large answers that the calling window's page takes in parts of
  // `kPartBytes` (each moved on to whole characters), in any order and several at a time, by
  // an unguessable token; dropped once every part is taken or when that
  // page goes. Returns "<token>:<number of parts>".
  static constexpr size_t kPartBytes = 4 << 20;
  std::string park_result(std::uint64_t window, std::string text);
  // Hands part `index` to `take` while the text is still held; false, and
  // `take` is not called, for an unknown token or a part already taken.
  bool take_part(std::uint64_t window, const std::string& token, size_t index,
                 const std::function<void(std::string_view part)>& take);
  void drop_results(std::uint64_t window);
  const Handlers& handlers() const { return handlers_; }
  const Settings& settings() const { return settings_; }
  static constexpr const char* kScheme = "quarvel";

 protected:
  void put_state(std::type_index type, std::shared_ptr<void> value) override;
  std::shared_ptr<void> get_state(std::type_index type) override;

 private:
  void setup_context();
  void destroy_all_windows();

  StartupRecord record_;
  std::shared_ptr<Core> core_;
  Handlers handlers_;
  Settings settings_;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::map<std::uint64_t, std::unique_ptr<WindowRecord>> windows_;
  std::uint64_t next_id_ = 1;
  std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  bool running_ = false;
  struct ParkedResult {
    std::uint64_t window;
    std::string text;
    std::vector<bool> taken;
    size_t left;
  };
  std::map<std::string, ParkedResult> parked_;
};

// Serving the embedded pages under the shell's own scheme.
void register_pages_scheme(WebKitWebContext* context, GtkShell& shell);

// The page bridge: its script and message channel on a new web view's
// content manager, then its hooks on the web view itself.
WebKitUserContentManager* make_content_manager(GtkShell& shell, WindowRecord& record);
void attach_bridge(GtkShell& shell, WindowRecord& record);

// Local files for admitted pages: asset://localhost/<percent-encoded path>.
inline constexpr const char* kAssetScheme = "asset";
void register_asset_scheme(WebKitWebContext* context, GtkShell& shell);

// Scheme, host and port of a URL (lower-case), as the access rule sees them.
std::optional<PageOrigin> origin_of(const char* uri);

// The native menu bar for a window; choices reach the menu-choice handler.
GtkWidget* make_menu_bar(GtkShell& shell, WindowRecord& record, const Menu& menu);

// Diagnostics on standard error when QUARVEL_SHELL_TRACE is set.
void trace(const std::string& text);

}  // namespace quarvel::shell::gtk
