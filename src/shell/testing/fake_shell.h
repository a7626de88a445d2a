#pragma once

// The window shell for unit tests of the shell's own code: the real runtime
// over the in-memory native layer. It records what is asked of the
// application and its windows as lines of text ("build", "create_window
// main", "splashscreen.emit loading-status \"x\"", "run"), and runs posted
// work when asked.

#include <mutex>
#include <string>
#include <vector>

#include "shell/runtime/runtime.h"
#include "shell/testing/fake_native.h"

namespace quarvel::shell::testing {

class FakeShell : public runtime::Runtime {
 public:
  explicit FakeShell(StartupRecord record = {});

  // Backend
  Result<void> build(Handlers handlers, const Settings& settings) override;
  int run() override;  // runs posted work

  // App. A window made before build() builds the shell with nothing.
  Result<WindowPtr> create_window(const WindowDescription& description) override;

  // Test controls.
  std::vector<std::string> calls() const;
  void clear_calls();
  size_t run_posted() { return native_.run_posted(); }
  void fail_window_creation(std::string label, std::string error) {
    native_.fail_window_creation(std::move(label), std::move(error));
  }
  // The window with that label, as the toolkit holds it; null when none is
  // left.
  std::shared_ptr<FakeWindow> fake_window(const std::string& label);
  FakeNative& fake_native() { return native_; }

 protected:
  WindowPtr make_handle(WindowId id, const std::string& label) override;

 private:
  friend class RecordingWindow;
  void record(const std::string& call);

  FakeNative& native_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace quarvel::shell::testing
