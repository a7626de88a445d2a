#pragma once

// The window shell's portable runtime: the application and its windows over
// one native layer (native.h). It keeps the windows by id and label, the UI
// work queue, the handlers and the application state, wires the page
// bridge's core, and follows each window's pages to decide when held
// scripts and events run and when the first frame lifts.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/bridge/core.h"
#include "shell/runtime/native.h"
#include "shell/runtime/ui_queue.h"
#include "shell/runtime/windows.h"
#include "shell/shell.h"

namespace quarvel::shell::runtime {

class Runtime : public App, public Backend, private Reports, private bridge::Transport {
 public:
  // Made on the thread that will run the event loop: the UI thread.
  Runtime(std::unique_ptr<Native> native, StartupRecord record);
  ~Runtime() override;

  // Backend
  Result<void> build(Handlers handlers, const Settings& settings) override;
  int run() override;

  // App
  Result<WindowPtr> create_window(const WindowDescription& description) override;
  WindowPtr window(const std::string& label) override;
  void post(std::function<void()> work) override;
  const StartupRecord& startup_record() const override { return record_; }

  Native& native() { return *native_; }
  Reports& reports() { return *this; }
  const Handlers& handlers() const { return handlers_; }
  // Whether build() has prepared the bridge (windows can be made).
  bool built() const { return bridge_ != nullptr; }
  // Any thread; nothing when no open window has that label.
  std::optional<WindowId> window_id(const std::string& label) const { return queue_->id_of(label); }

  // Where a window's embedded page is served.
  static std::string page_url(const std::string& page) { return std::string(kOwnScheme) + "://app/" + page; }

 protected:
  // Every handle given out (to the shell's code, to its handlers); a test
  // shell records what is asked of them.
  virtual WindowPtr make_handle(WindowId id, const std::string& label);

 private:
  friend class WindowHandle;

  // The window operations, on the UI thread.
  void run_script(WindowRecord& record, const std::string& script);
  void emit_from(WindowRecord& record, const std::string& event, const nlohmann::json& payload);
  void show(WindowRecord& record);
  void close_remote_origin(WindowRecord& record);
  void request_close(WindowId id);
  WindowRegistry& windows() { return windows_; }

  // A window in two steps: its toplevel, registered and found by its label
  // (and on the screen when it has a first frame to show), then its web
  // view and menu bar, its page loading.
  Result<WindowId> open_window(const WindowDescription& description);
  void complete_window(WindowRecord& record);
  void show_first_colour(WindowRecord& record);
  void evaluate(WindowRecord& record, const std::string& script);
  void lift(WindowRecord& record, const char* why);
  void report(const WindowRecord& record, const WindowEvent& event);
  void report_close_to_all();
  // The page actions, in the window that shows the server's pages alone.
  bool takes_page_actions(const WindowRecord& record) const;
  void act(WindowRecord& record, PageAction action);
  bool may_show(WindowId id, const std::optional<std::string>& url);
  bool may_download(const WindowRecord& record);
  void end_session(int status);
  void destroy_all_windows();

  // A download the main window's page started, until it ends.
  struct Download {
    std::string label;  // of the window it is told to
    std::string url;
    std::string name;   // what it is saved as, when that name is free
    std::filesystem::path partial;
  };
  // Tells the download's page, if it is still there, the event with the
  // download's fields and `more`, then, at its end, forgets it.
  void tell_download(DownloadId id, const char* event, nlohmann::json more = nlohmann::json::object());
  void fail_download(DownloadId id, const std::string& error);
  // Downloads still going when the run ends: cut short, nothing left.
  void cancel_downloads();

  // Reports
  void load_started(WindowId window) override;
  void load_committed(WindowId window) override;
  void load_finished(WindowId window) override;
  bool load_failed(WindowId window, const std::string& uri, LoadError error) override;
  void web_process_gone(WindowId window) override;
  void paint_report(WindowId window, std::string_view message) override;
  void view_mapped(WindowId window) override;
  Navigation navigation(WindowId window, NavigationStage stage, const std::string& url,
                        bool user_click) override;
  void bridge_message(WindowId window, std::optional<std::string_view> message, bridge::ReplyFn reply) override;
  std::optional<ServedPage> embedded_page(std::string_view path) override;
  AssetAnswer asset_request(WindowId window, const AssetRequest& request) override;
  void close_requested(WindowId window) override { request_close(window); }
  void destroyed(WindowId window) override;
  void focus_changed(WindowId window, bool focused) override;
  void resized(WindowId window, int width, int height) override;
  void moved(WindowId window, int x, int y) override;
  void files_dropped(WindowId window, std::vector<std::string> paths, double x, double y) override;
  void menu_item_chosen(WindowId window, const std::string& id) override;
  void page_key(WindowId window, std::string_view report) override;
  bool wheel(WindowId window, double notches, bool ctrl) override;
  bool history_button(WindowId window, bool forward) override;
  std::vector<MenuFate> context_menu(WindowId window, const std::vector<MenuItem>& items,
                                     const std::optional<std::string>& link) override;
  bool permission_denied(WindowId, std::string_view name) override { return runtime::permission_denied(name); }
  bool download_started(WindowId window, DownloadId download, const std::string& url) override;
  std::optional<std::string> download_destination(DownloadId download, const std::string& suggested_name) override;
  void download_failed(DownloadId download, const std::string& error) override;
  void download_finished(DownloadId download) override;
  void session_end_requested(int status) override { end_session(status); }
  void display_lost() override;

  // bridge::Transport
  std::optional<std::string> page_url(bridge::WindowId window) override;
  std::optional<PageOrigin> origin_of(std::string_view url) override;
  void deliver_event(bridge::WindowId window, const std::string& event, const std::string& script) override;
  void show_file_dialog(bridge::WindowId window, const bridge::FileDialogRequest& request,
                        bridge::BuiltinAnswerFn answer) override;
  void open_with_default_handler(const std::string& text, bridge::BuiltinAnswerFn answer) override;

  std::unique_ptr<Native> native_;  // first: it outlives every use below
  StartupRecord record_;
  std::shared_ptr<UiQueue> queue_;
  WindowRegistry windows_;
  Handlers handlers_;
  Settings settings_;
  std::unique_ptr<bridge::Core> bridge_;
  std::map<DownloadId, Download> downloads_;
  bool running_ = false;
  int exit_status_ = 0;
  bool ending_ = false;
  bool display_gone_ = false;
};

}  // namespace quarvel::shell::runtime
