#pragma once

// A native layer in memory, for tests of the runtime and of the shell's own
// code: it records every call as a line of text ("evaluate main <script>"),
// keeps each window's state, runs posted work when asked, and lets a test
// play the toolkit by firing its reports.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/runtime/native.h"

namespace quarvel::shell::testing {

using runtime::WindowId;

// One window as the toolkit would hold it.
class FakeWindow {
 public:
  explicit FakeWindow(WindowDescription description) : description_(std::move(description)) {}

  const WindowDescription& description() const { return description_; }
  bool visible() const;
  bool maximized() const;

 private:
  friend class FakeNative;
  mutable std::mutex mutex_;
  WindowDescription description_;
  bool visible_ = false;
  bool maximized_ = false;
  bool has_view_ = false;
  bool destroyed_ = false;
  std::optional<std::string> url_;
};

class FakeNative : public runtime::Native {
 public:
  // Native
  Result<void> start(const Settings& settings, runtime::Reports& reports) override;
  void run() override;
  void quit() override;
  void post(std::function<void()> work) override;
  Result<void> open_window(WindowId window, const WindowDescription& description) override;
  void add_view(WindowId window, const runtime::ViewSetup& setup) override;
  void load(WindowId window, const std::string& url) override;
  bool loads_at_once() const override { return quick_loads; }
  std::string_view bridge_source() const override { return "bridge(__QUARVEL_CONFIG__)"; }
  void evaluate(WindowId window, const std::string& script) override;
  void block_remote_loads(WindowId window) override;
  std::optional<std::string> page_url(WindowId window) override;
  bool view_mapped(WindowId window) override;
  void present(WindowId window) override;
  void show(WindowId window) override;
  void hide(WindowId window) override;
  void focus(WindowId window) override;
  void minimize(WindowId window) override;
  void maximize(WindowId window) override;
  void destroy(WindowId window) override;
  void lift_cover(WindowId window) override;
  bool show_background(WindowId window, const std::string& css) override;
  std::optional<std::string> kept_background(WindowId window) override;
  void keep_background(WindowId window, const std::string& css) override;
  void ask_paint_report(WindowId window) override;
  void choose_files(WindowId window, const runtime::FileChooser& chooser, Chosen chosen) override;
  void open_with_default(const std::string& text, Opened done) override;
  std::optional<std::string> downloads_folder() override { return desktop_downloads; }
  void cancel_download(runtime::DownloadId download) override;
  // "scheme://host[:port]/...", enough for the URLs tests use.
  std::optional<PageOrigin> origin_of(const std::string& url) override;
  void reload(WindowId window, bool bypass_cache) override;
  void set_zoom(WindowId window, double factor) override;
  void find_in_page(WindowId window) override { record("find " + label_of(window)); }
  void print(WindowId window) override { record("print " + label_of(window)); }
  std::optional<std::string> history_url(WindowId window, int step) override;
  void go_history(WindowId window, int step) override;
  std::chrono::steady_clock::time_point now() override { return clock; }

  // Test controls.
  std::vector<std::string> calls() const;
  void clear_calls();
  // Runs posted work until none is left; how many were run.
  size_t run_posted();
  // The reports, as the toolkit makes them (after start).
  runtime::Reports& reports() { return *reports_; }
  // The window last opened with `label` and not destroyed, or null.
  std::shared_ptr<FakeWindow> window(const std::string& label) const;
  WindowId id(const std::string& label) const;
  // The page the view shows now, as after a navigation.
  void set_url(const std::string& label, std::string url);
  void fail_window_creation(std::string label, std::string error);
  // The colours kept from earlier runs, by window label.
  std::map<std::string, std::string> kept;
  // What loads_at_once() answers.
  bool quick_loads = false;
  // Called for each window opened, before it is recorded.
  std::function<void(const WindowDescription&)> on_open;
  // What each window's view was made with, by label.
  std::map<std::string, runtime::ViewSetup> views;
  // The time the runtime sees; a test moves it on.
  std::chrono::steady_clock::time_point clock{};
  // The file choosers and opens asked for, waiting for their answers.
  std::vector<std::pair<runtime::FileChooser, Chosen>> choosers;
  std::vector<std::pair<std::string, Opened>> opened;
  // Each window's history around its page, by label: the URL a step away.
  std::map<std::string, std::map<int, std::string>> history;
  // The folder the desktop names for downloads.
  std::optional<std::string> desktop_downloads;

 private:
  void record(std::string call);
  std::shared_ptr<FakeWindow> find(WindowId window) const;
  std::string label_of(WindowId window) const;

  mutable std::mutex mutex_;
  runtime::Reports* reports_ = nullptr;
  std::vector<std::string> calls_;
  std::deque<std::function<void()>> posted_;
  bool quit_ = false;
  std::map<WindowId, std::shared_ptr<FakeWindow>> windows_;
  std::map<std::string, std::string> creation_failures_;
};

}  // namespace quarvel::shell::testing
