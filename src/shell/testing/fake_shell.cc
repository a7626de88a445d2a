/*
 * Puts a call log in front of the real runtime. Window handles and the overrides here write a line
 * of text first and then forward to the runtime, so a call is logged even when it fails. Both
 * kinds of line go into one list under one mutex, which keeps their relative order.
 */
#include "shell/testing/fake_shell.h"

namespace quarvel::shell::testing {

// A handle that records each call, then makes it.
class RecordingWindow : public Window {
 public:
  RecordingWindow(FakeShell& shell, WindowPtr inner) : shell_(shell), inner_(std::move(inner)) {}

  const std::string& label() const override { return inner_->label(); }
  bool emit(const std::string& event, const nlohmann::json& payload) override {
    // dump() gives compact JSON, so a string payload keeps its quotes: event "step" with payload
    // "x" on window "main" is logged as main.emit step "x".
    record("emit " + event + " " + payload.dump());
    return inner_->emit(event, payload);
  }
  bool eval(const std::string& script) override {
    record("eval " + script);
    return inner_->eval(script);
  }
  bool close_remote_origin() override {
    record("close_remote_origin");
    return inner_->close_remote_origin();
  }
  bool show() override {
    record("show");
    return inner_->show();
  }
  bool hide() override {
    record("hide");
    return inner_->hide();
  }
  bool set_focus() override {
    record("set_focus");
    return inner_->set_focus();
  }
  bool close() override {
    record("close");
    return inner_->close();
  }
  bool minimize() override {
    record("minimize");
    return inner_->minimize();
  }
  bool maximize() override {
    record("maximize");
    return inner_->maximize();
  }

 private:
  void record(const std::string& call) { shell_.record(label() + "." + call); }

  // A plain reference: a handle does not keep the shell alive, so it must not be used after the
  // shell is gone.
  FakeShell& shell_;
  WindowPtr inner_;
};

// The downcast holds because the base was just given a FakeNative.
FakeShell::FakeShell(StartupRecord record)
    : Runtime(std::make_unique<FakeNative>(), std::move(record)),
      native_(static_cast<FakeNative&>(native())) {
  native_.on_open = [this](const WindowDescription& description) { this->record("create_window " + description.label); };
}

Result<void> FakeShell::build(Handlers handlers, const Settings& settings) {
  record("build");
  return Runtime::build(std::move(handlers), settings);
}

int FakeShell::run() {
  record("run");
  return Runtime::run();
}

Result<WindowPtr> FakeShell::create_window(const WindowDescription& description) {
  if (!built()) {
    // Calling the base directly leaves "build" out of the log.
    auto made = Runtime::build({}, {});
    if (!made) return Error{made.error()};
  }
  return Runtime::create_window(description);
}

WindowPtr FakeShell::make_handle(WindowId id, const std::string& label) {
  return std::make_shared<RecordingWindow>(*this, Runtime::make_handle(id, label));
}

std::shared_ptr<FakeWindow> FakeShell::fake_window(const std::string& label) {
  return native_.window(label);
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeShell::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void FakeShell::record(const std::string& call) {
  // Held only for the append, so the forwarded call may record again without deadlock.
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
}

}  // namespace quarvel::shell::testing
