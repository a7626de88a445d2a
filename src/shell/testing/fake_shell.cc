/*
 * Stands in for a real window shell by keeping windows, posted work and a log of calls in memory,
 * so a test can read back what the code under test asked for. Windows hold a reference to their
 * shell and share its one mutex and call log, so the shell must outlive them. Posted work waits
 * until the run or the test drains it, and handlers are called directly on the thread of whoever
 * triggers them.
 */
#include "shell/testing/fake_shell.h"

#include <algorithm>

namespace quarvel::shell::testing {

// Visibility is read from the member, not the parameter, which has been moved from by then.
FakeWindow::FakeWindow(FakeShell& shell, WindowDescription description)
    : shell_(shell),
      description_(std::move(description)),
      visible_(description_.visible) {}

// The call is logged even when the window is closed; only the answer tells the two cases apart.
bool FakeWindow::record(const std::string& call) {
  std::lock_guard lock(shell_.mutex_);
  shell_.calls_.push_back(description_.label + "." + call);
  return !closed_;
}

bool FakeWindow::emit(const std::string& event, const nlohmann::json& payload) {
  // The payload is logged as compact JSON: event "ready" with {"n":1} on window "main" gives
  // main.emit ready {"n":1}.
  return record("emit " + event + " " + payload.dump());
}

bool FakeWindow::eval(const std::string& script) {
  return record("eval " + script);
}

bool FakeWindow::show() {
  // record() takes and releases the mutex itself. The mutex is not recursive, so locking before
  // this call would deadlock.
  bool ok = record("show");
  std::lock_guard lock(shell_.mutex_);
  if (ok) visible_ = true;
  return ok;
}

bool FakeWindow::hide() {
  bool ok = record("hide");
  std::lock_guard lock(shell_.mutex_);
  if (ok) visible_ = false;
  return ok;
}

bool FakeWindow::set_focus() { return record("set_focus"); }

bool FakeWindow::close() {
  bool ok = record("close");
  std::lock_guard lock(shell_.mutex_);
  // A first close answers true, because record() read the flag before it is set here; a second
  // answers false.
  closed_ = true;
  return ok;
}

bool FakeWindow::minimize() { return record("minimize"); }

bool FakeWindow::maximize() {
  bool ok = record("maximize");
  std::lock_guard lock(shell_.mutex_);
  if (ok) maximized_ = true;
  return ok;
}

bool FakeWindow::visible() const {
  std::lock_guard lock(shell_.mutex_);
  return visible_;
}

bool FakeWindow::closed() const {
  std::lock_guard lock(shell_.mutex_);
  return closed_;
}

bool FakeWindow::maximized() const {
  std::lock_guard lock(shell_.mutex_);
  return maximized_;
}

FakeShell::FakeShell(StartupRecord record) : record_(std::move(record)) {}

Result<void> FakeShell::build(Handlers handlers, const Settings& settings) {
  handlers_ = std::move(handlers);
  record("build");
  for (const auto& description : settings.windows) {
    auto made = create_window(description);
    if (!made) return Error{made.error()};
  }
  if (handlers_.setup) {
    auto outcome = handlers_.setup(*this);
    if (!outcome) {
      std::lock_guard lock(mutex_);
      windows_.clear();
      return outcome;
    }
  }
  return {};
}

int FakeShell::run() {
  record("run");
  run_posted();
  return 0;
}

Result<WindowPtr> FakeShell::create_window(const WindowDescription& description) {
  std::lock_guard lock(mutex_);
  auto failure = creation_failures_.find(description.label);
  // A failed creation leaves no line in the log, and the entry stays, so later attempts with this
  // label fail too.
  if (failure != creation_failures_.end()) return Error{failure->second};
  calls_.push_back("create_window " + description.label);
  auto window = std::make_shared<FakeWindow>(*this, description);
  windows_.push_back(window);
  return WindowPtr(window);
}

WindowPtr FakeShell::window(const std::string& label) {
  return fake_window(label);
}

std::shared_ptr<FakeWindow> FakeShell::fake_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  for (auto& window : windows_) {
    // Closed windows stay in the list but are skipped, so a label can be used again after its
    // window closes.
    if (window->description_.label == label && !window->closed_) return window;
  }
  return nullptr;
}

void FakeShell::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeShell::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

size_t FakeShell::run_posted() {
  size_t count = 0;
  for (;;) {
    std::function<void()> work;
    {
      // The lock covers only taking the work out. Work may therefore post more, which this same
      // loop also runs and counts.
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return count;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ++count;
  }
}

void FakeShell::fail_window_creation(std::string label, std::string error) {
  std::lock_guard lock(mutex_);
  creation_failures_[std::move(label)] = std::move(error);
}

void FakeShell::request_close(const std::string& label) {
  auto target = fake_window(label);
  if (!target) return;
  if (handlers_.on_window_event) {
    // Called without the lock, so the handler can use the shell and its windows.
    handlers_.on_window_event(*this, *target, {WindowEventKind::CloseRequested, {}});
  }
  target->close();
}

void FakeShell::choose_menu_item(const std::string& label, const std::string& id) {
  auto target = fake_window(label);
  if (target && handlers_.on_menu_choice) handlers_.on_menu_choice(*target, id);
}

void FakeShell::invoke(const std::string& label, Invocation invocation) {
  invocation.window_label = label;
  if (handlers_.on_command) handlers_.on_command(*this, std::move(invocation));
}

void FakeShell::record(const std::string& call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
}

}  // namespace quarvel::shell::testing
