/*
 * Lets code on any thread act on a window through its id rather than a pointer. Each operation
 * goes through run(), which refuses an unpublished window, then either executes at once or posts a
 * task that looks the window up again. Scripts take one more step: they wait in the record until
 * release_held_scripts marks the page as committed.
 */
#include "shell/gtk/window_handle.h"

#include <string>
#include <vector>

#include "shell/gtk/gtk_shell.h"
#include "shell/trace.h"

namespace quarvel::shell::gtk {
namespace {

// Copies the pointer out and releases the mutex, so an operation may lock it again, as post_to
// does.
GtkShell* current_shell(UiQueue& queue) {
  std::lock_guard lock(queue.mutex);
  return queue.shell;
}

void run_script(WindowRecord& record, const std::string& script) {
  const char* uri = webkit_web_view_get_uri(record.view);
  trace(record.description.label + ": script handed to " + (uri ? uri : "no page") +
        (webkit_web_view_is_loading(record.view) ? " (loading)" : ""));
  webkit_web_view_evaluate_javascript(record.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace

void release_held_scripts(WindowRecord& record) {
  if (record.page_committed) return;
  // Set before the held scripts run, so that eval() hands later ones straight to the view; a
  // second call returns above and runs nothing twice.
  record.page_committed = true;
  std::vector<std::string> held;
  held.swap(record.held_scripts);
  for (const std::string& script : held) run_script(record, script);
}

bool GtkWindowHandle::run(std::function<void(GtkShell&, WindowRecord&)> op) {
  {
    std::lock_guard lock(queue_->mutex);
    // open_windows is the part other threads may read; the registry's records are used without a
    // lock, on the UI thread. True therefore means accepted, not done: if the window closes before
    // a posted task runs, the task does nothing.
    if (!queue_->shell || !queue_->open_windows.count(id_)) return false;
  }
  auto task = [queue = queue_, id = id_, op = std::move(op)] {
    GtkShell* shell = current_shell(*queue);
    if (!shell) return;
    if (WindowRecord* record = shell->windows().find(id)) op(*shell, *record);
  };
  // A declared window gets its web view only after the setup hook: what
  // the hook asks of it waits for the event loop, as other threads' work does.
  if (queue_->on_ui_thread()) {
    GtkShell* shell = current_shell(*queue_);
    WindowRecord* record = shell ? shell->windows().find(id_) : nullptr;
    // An operation run at once here can overtake tasks that other threads have already posted.
    if (record && record->view) {
      task();
      return true;
    }
  }
  post_to(queue_, std::move(task));
  return true;
}

bool GtkWindowHandle::emit(const std::string& event, const nlohmann::json& payload) {
  return run([event, payload](GtkShell& shell, WindowRecord& record) {
    shell.bridge().emit(record.description.label, "", event, payload);
  });
}

bool GtkWindowHandle::eval(const std::string& script) {
  return run([script](GtkShell&, WindowRecord& record) {
    if (record.page_committed) return run_script(record, script);
    trace(record.description.label + ": script held until the page commits");
    record.held_scripts.push_back(script);
  });
}

bool GtkWindowHandle::show() {
  return run([](GtkShell&, WindowRecord& record) {
    gtk_widget_show(record.window);
    trace(record.description.label + ": shown");
  });
}

bool GtkWindowHandle::hide() {
  return run([](GtkShell&, WindowRecord& record) { gtk_widget_hide(record.window); });
}

bool GtkWindowHandle::set_focus() {
  return run([](GtkShell&, WindowRecord& record) {
    gtk_window_present(GTK_WINDOW(record.window));
    gtk_widget_grab_focus(GTK_WIDGET(record.view));
  });
}

bool GtkWindowHandle::close() {
  return run([](GtkShell& shell, WindowRecord& record) { shell.close_window(record); });
}

bool GtkWindowHandle::minimize() {
  return run([](GtkShell&, WindowRecord& record) { gtk_window_iconify(GTK_WINDOW(record.window)); });
}

bool GtkWindowHandle::maximize() {
  return run([](GtkShell&, WindowRecord& record) { gtk_window_maximize(GTK_WINDOW(record.window)); });
}

}  // namespace quarvel::shell::gtk
