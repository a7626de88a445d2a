#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/ui_queue.h"
#include "shell/shell.h"

namespace quarvel::shell::gtk {

struct WindowRecord;

// UI thread: the window's first page has committed (or its load ended
// without one); scripts held until then run now, in the order handed.
void release_held_scripts(WindowRecord& record);

// A window as the shell's code holds it: usable from any thread.
class GtkWindowHandle : public Window {
 public:
  GtkWindowHandle(std::shared_ptr<UiQueue> queue, std::uint64_t id, std::string label)
      : queue_(std::move(queue)), id_(id), label_(std::move(label)) {}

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

  std::shared_ptr<UiQueue> queue_;
  std::uint64_t id_;
  std::string label_;
};

}  // namespace quarvel::shell::gtk
