#pragma once

// In-memory window shell for unit tests: records every call as a line of
// text, runs posted work when asked, and lets a test play the user.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace quarvel::shell::testing {

class FakeShell;

class FakeWindow : public Window {
 public:
  FakeWindow(FakeShell& shell, WindowDescription description);

  const std::string& label() const override { return description_.label; }
  bool emit(const std::string& event, const nlohmann::json& payload) override;
  bool eval(const std::string& script) override;
  bool show() override;
  bool hide() override;
  bool set_focus() override;
  bool close() override;
  bool minimize() override;
  bool maximize() override;

  const WindowDescription& description() const { return description_; }
  bool visible() const;
  bool closed() const;
  bool maximized() const;

 private:
  friend class FakeShell;
  bool record(const std::string& call);

  FakeShell& shell_;
  WindowDescription description_;
  bool visible_;
  bool closed_ = false;
  bool maximized_ = false;
};

class FakeShell : public App, public Backend {
 public:
  explicit FakeShell(StartupRecord record = {});

  // Backend
  Result<void> build(Handlers handlers, const Settings& settings) override;
  int run() override;  // runs posted work; 0

  // App
  Result<WindowPtr> create_window(const WindowDescription& description) override;
  WindowPtr window(const std::string& label) override;
  void post(std::function<void()> work) override;
  const StartupRecord& startup_record() const override { return record_; }

  // Test controls.
  std::vector<std::string> calls() const;  // e.g. "splashscreen.emit loading-status \"x\""
  void clear_calls();
  size_t run_posted();                      // runs queued work, returns how many
  void fail_window_creation(std::string label, std::string error);
  void request_close(const std::string& label);  // as the user's close button
  void choose_menu_item(const std::string& label, const std::string& id);
  void invoke(const std::string& label, Invocation invocation);
  const Handlers& handlers() const { return handlers_; }
  std::shared_ptr<FakeWindow> fake_window(const std::string& label);

 private:
  friend class FakeWindow;
  void record(const std::string& call);

  mutable std::mutex mutex_;
  StartupRecord record_;
  Handlers handlers_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::vector<std::string> calls_;
  std::deque<std::function<void()>> posted_;
  std::map<std::string, std::string> creation_failures_;
};

}  // namespace quarvel::shell::testing
