/*
 * Plays the toolkit in memory for tests: it keeps a little state for each window and logs calls as
 * text in the order they arrive. The window map, the log and the posted work share the fake's own
 * mutex, while a window's state has a mutex of its own. Work runs only when the loop or a test
 * drains it, and file choosers and open requests are stored with their callbacks instead of being
 * answered.
 */
#include "shell/testing/fake_native.h"

#include <cstdio>
#include <regex>

namespace quarvel::shell::testing {

bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool FakeWindow::maximized() const {
  std::lock_guard lock(mutex_);
  return maximized_;
}

void FakeNative::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Hands out shared ownership, so a window stays usable after it is erased from the map. The map's
// lock is released on return, before callers take the window's own.
std::shared_ptr<FakeWindow> FakeNative::find(WindowId window) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  return found == windows_.end() ? nullptr : found->second;
}

// Calls for an unknown window are still logged, as "focus ?" for instance.
std::string FakeNative::label_of(WindowId window) const {
  auto found = find(window);
  return found ? found->description_.label : "?";
}

Result<void> FakeNative::start(const Settings&, runtime::Reports& reports) {
  // Must be set before the first destroy(), which reports through it.
  reports_ = &reports;
  record("start");
  return {};
}

// Returns once a pass finds nothing to run. The quit flag is looked at only between passes, so
// work still queued when quit() is called runs first.
void FakeNative::run() {
  record("run");
  // The loop of a toolkit with nothing left to do but posted work.
  while (!quit_ && run_posted() > 0) {
  }
}

void FakeNative::quit() {
  record("quit");
  quit_ = true;
}

void FakeNative::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
}

// Counts work posted by the work it runs: one item that posts another gives 2. Each item runs
// unlocked, as post() takes the same mutex.
size_t FakeNative::run_posted() {
  size_t count = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return count;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ++count;
  }
}

Result<void> FakeNative::open_window(WindowId window, const WindowDescription& description) {
  {
    std::lock_guard lock(mutex_);
    auto failure = creation_failures_.find(description.label);
    // A planned failure returns before the window is stored or logged. The entry isn't used up, so
    // later tries with that label fail too.
    if (failure != creation_failures_.end()) return Error{failure->second};
    windows_[window] = std::make_shared<FakeWindow>(description);
  }
  // Called without the lock and before the log entry; the window can already be found by its
  // label.
  if (on_open) on_open(description);
  record("open " + description.label);
  return {};
}

void FakeNative::add_view(WindowId window, const runtime::ViewSetup& setup) {
  if (auto found = find(window)) {
    std::lock_guard lock(found->mutex_);
    found->has_view_ = true;
  }
  // Kept by label, so a later window with the same label replaces the setup.
  views[label_of(window)] = setup;
  // With a menu and remote pages on host "h", window "main" logs "view main with menu for h".
  record("view " + label_of(window) + (setup.menu ? " with menu" : "") +
         (setup.remote_pages ? " for " + setup.remote_pages->host : ""));
}

void FakeNative::load(WindowId window, const std::string& url) {
  if (auto found = find(window)) {
    std::lock_guard lock(found->mutex_);
    found->url_ = url;
  }
  record("load " + label_of(window) + " " + url);
}

// Changes the address without a log entry, unlike load().
void FakeNative::set_url(const std::string& label, std::string url) {
  if (auto found = window(label)) {
    std::lock_guard lock(found->mutex_);
    found->url_ = std::move(url);
  }
}

void FakeNative::evaluate(WindowId window, const std::string& script) {
  record("evaluate " + label_of(window) + " " + script);
}

std::optional<std::string> FakeNative::page_url(WindowId window) {
  auto found = find(window);
  if (!found) return std::nullopt;
  std::lock_guard lock(found->mutex_);
  return found->url_;
}

// Takes both a visible window and an added view; either one alone gives false.
bool FakeNative::view_mapped(WindowId window) {
  auto found = find(window);
  if (!found) return false;
  std::lock_guard lock(found->mutex_);
  return found->visible_ && found->has_view_;
}

// Sets the same flag as show(); only the log text tells the two apart.
void FakeNative::present(WindowId window) {
  if (auto found = find(window)) {
    std::lock_guard lock(found->mutex_);
    found->visible_ = true;
  }
  record("present " + label_of(window));
}

void FakeNative::show(WindowId window) {
  if (auto found = find(window)) {
    std::lock_guard lock(found->mutex_);
    found->visible_ = true;
  }
  record("show " + label_of(window));
}

void FakeNative::hide(WindowId window) {
  if (auto found = find(window)) {
    std::lock_guard lock(found->mutex_);
    found->visible_ = false;
  }
  record("hide " + label_of(window));
}

void FakeNative::block_remote_loads(WindowId window) { record("block remote " + label_of(window)); }

void FakeNative::focus(WindowId window) { record("focus " + label_of(window)); }
void FakeNative::minimize(WindowId window) { record("minimize " + label_of(window)); }

void FakeNative::maximize(WindowId window) {
  if (auto found = find(window)) {
    std::lock_guard lock(found->mutex_);
    found->maximized_ = true;
  }
  record("maximize " + label_of(window));
}

void FakeNative::destroy(WindowId window) {
  // This pointer keeps the window alive to the end of the call, whatever the report's receiver
  // does.
  auto found = find(window);
  if (!found) return;
  {
    std::lock_guard lock(found->mutex_);
    if (found->destroyed_) return;
    // Set before the report, so a second destroy(), even one made from within it, returns without
    // another log entry or report.
    found->destroyed_ = true;
  }
  record("destroy " + found->description_.label);
  // As a toolkit does: reported before the call returns.
  reports_->destroyed(window);
  // Locked only after the report, whose receiver may call back into the fake and need this mutex.
  // Until the erase the window is still found, so such calls log its real label.
  std::lock_guard lock(mutex_);
  windows_.erase(window);
}

void FakeNative::lift_cover(WindowId window) { record("lift " + label_of(window)); }

bool FakeNative::show_background(WindowId window, const std::string& css) {
  record("background " + label_of(window) + " " + css);
  return css.find("rgba") == std::string::npos;  // opaque, as far as tests go
}

std::optional<std::string> FakeNative::kept_background(WindowId window) {
  // Colours are stored by label, not id, so they outlast the window and a later one with the same
  // label finds them.
  auto found = kept.find(label_of(window));
  if (found == kept.end()) return std::nullopt;
  return found->second;
}

void FakeNative::keep_background(WindowId window, const std::string& css) {
  record("keep " + label_of(window) + " " + css);
  kept[label_of(window)] = css;
}

void FakeNative::ask_paint_report(WindowId window) { record("ask paint " + label_of(window)); }

void FakeNative::choose_files(WindowId window, const runtime::FileChooser& chooser, Chosen chosen) {
  record("choose " + label_of(window));
  // The callback is kept beside the request for a test to call when it wants to answer;
  // open_with_default() does likewise.
  choosers.emplace_back(chooser, std::move(chosen));
}

void FakeNative::open_with_default(const std::string& text, Opened done) {
  record("open_with_default " + text);
  opened.emplace_back(text, std::move(done));
}

void FakeNative::cancel_download(runtime::DownloadId download) {
  record("cancel download " + std::to_string(download));
}

std::optional<PageOrigin> FakeNative::origin_of(const std::string& url) {
  static const std::regex form(R"(([a-z]+)://([^/:]*)(?::(\d+))?(/.*)?)");
  std::smatch m;
  if (!std::regex_match(url, m, form)) return std::nullopt;
  return PageOrigin{m[1], m[2], m[3].matched ? std::stoi(m[3]) : -1};
}

void FakeNative::reload(WindowId window, bool bypass_cache) {
  record("reload " + label_of(window) + (bypass_cache ? " past the caches" : ""));
}

void FakeNative::set_zoom(WindowId window, double factor) {
  char percent[16];
  // Rounds to a whole percent, so a factor of 1.1 logs "110%" despite floating-point error.
  std::snprintf(percent, sizeof percent, "%.0f%%", factor * 100);
  record("zoom " + label_of(window) + " " + percent);
}

std::optional<std::string> FakeNative::history_url(WindowId window, int step) {
  auto steps = history.find(label_of(window));
  // Checks the step first, since at() throws for a missing key.
  if (steps == history.end() || !steps->second.count(step)) return std::nullopt;
  return steps->second.at(step);
}

void FakeNative::go_history(WindowId window, int step) { record("history " + label_of(window) + " " + std::to_string(step)); }

std::vector<std::string> FakeNative::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeNative::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::shared_ptr<FakeWindow> FakeNative::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  // Goes from the highest id down, so of several windows with one label the newest is found, as
  // the registry's ids only rise.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->second->description_.label == label) return it->second;
  }
  return nullptr;
}

WindowId FakeNative::id(const std::string& label) const {
  std::lock_guard lock(mutex_);
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->second->description_.label == label) return it->first;
  }
  // Zero can't be mistaken for a window, as the registry's ids start at 1.
  return 0;
}

void FakeNative::fail_window_creation(std::string label, std::string error) {
  std::lock_guard lock(mutex_);
  // A second call for the same label replaces the error text.
  creation_failures_[std::move(label)] = std::move(error);
}

}  // namespace quarvel::shell::testing
