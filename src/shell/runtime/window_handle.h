#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/runtime/ui_queue.h"
#include "shell/shell.h"

namespace quarvel::shell::runtime {

class Runtime;
struct WindowRecord;

// A window as the shell's code holds it: usable from any thread.
class WindowHandle : public Window {
 public:
  WindowHandle(std::shared_ptr<UiQueue> queue, Runtime& runtime, std::uint64_t id, std::string label)
      : queue_(std::move(queue)), runtime_(runtime), id_(id), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  bool emit(const std::string& event, const nlohmann::json& payload) override;
  bool eval(const std::string& script) override;
  bool close_remote_origin() override;
  bool show() override;
  bool hide() override;
  bool set_focus() override;
  bool close() override;
  bool minimize() override;
  bool maximize() override;

 private:
  // Runs `op` on the UI thread with the window's record: now when already
  // there and the window has its view, else posted. False when the window
  // is gone. The runtime is alive wherever `op` runs: the queue ends with it.
  bool run(std::function<void(Runtime&, WindowRecord&)> op);

  std::shared_ptr<UiQueue> queue_;
  Runtime& runtime_;
  std::uint64_t id_;
  std::string label_;
};

}  // namespace quarvel::shell::runtime
