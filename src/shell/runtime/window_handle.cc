/*
 * Turns each call on a window into an operation that runs on the UI thread. The handle knows its
 * window by id alone: the queue tells any thread whether that id is open, while the registry is
 * consulted only on the UI thread.
 */
#include "shell/runtime/window_handle.h"

#include "shell/runtime/runtime.h"

namespace quarvel::shell::runtime {

bool WindowHandle::run(std::function<void(Runtime&, WindowRecord&)> op) {
  if (!queue_->is_open(id_)) return false;
  // Captures the id, not the record: the window may close between posting and running, and find()
  // then gives null and the operation is skipped.
  auto task = [&runtime = runtime_, id = id_, op = std::move(op)] {
    if (WindowRecord* record = runtime.windows().find(id)) op(runtime, *record);
  };
  // A declared window gets its web view only after the setup hook: what
  // the hook asks of it waits for the event loop, as other threads' work does.
  if (queue_->on_ui_thread()) {
    // A call that runs here at once overtakes work other threads have already queued.
    WindowRecord* record = runtime_.windows().find(id_);
    if (record && record->has_view) {
      task();
      return true;
    }
  }
  queue_->post(std::move(task));
  return true;
}

bool WindowHandle::emit(const std::string& event, const nlohmann::json& payload) {
  // The event and payload are captured by value, since posted work may run after the caller's own
  // strings are gone.
  return run([event, payload](Runtime& runtime, WindowRecord& record) { runtime.emit_from(record, event, payload); });
}

bool WindowHandle::eval(const std::string& script) {
  return run([script](Runtime& runtime, WindowRecord& record) { runtime.run_script(record, script); });
}

bool WindowHandle::close_remote_origin() {
  return run([](Runtime& runtime, WindowRecord& record) { runtime.close_remote_origin(record); });
}

bool WindowHandle::show() {
  return run([](Runtime& runtime, WindowRecord& record) { runtime.show(record); });
}

bool WindowHandle::hide() {
  return run([](Runtime& runtime, WindowRecord& record) { runtime.native().hide(record.id); });
}

bool WindowHandle::set_focus() {
  return run([](Runtime& runtime, WindowRecord& record) { runtime.native().focus(record.id); });
}

bool WindowHandle::close() {
  return run([](Runtime& runtime, WindowRecord& record) { runtime.request_close(record.id); });
}

bool WindowHandle::minimize() {
  return run([](Runtime& runtime, WindowRecord& record) { runtime.native().minimize(record.id); });
}

bool WindowHandle::maximize() {
  return run([](Runtime& runtime, WindowRecord& record) { runtime.native().maximize(record.id); });
}

}  // namespace quarvel::shell::runtime
