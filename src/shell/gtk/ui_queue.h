#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quarvel::shell::gtk {

class GtkShell;

// What other threads share with the UI thread: the work queue and the open
// windows by id, so that a window handle used from the launcher thread after
// its window, or the whole application, has gone does nothing.
struct UiQueue {
  std::mutex mutex;
  GtkShell* shell = nullptr;  // null once the application has ended
  std::thread::id ui_thread;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;
  std::map<std::uint64_t, std::string> open_windows;  // id -> label

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
};

// Queues `work` for the UI thread, in order; dropped once the application has
// ended. Any thread.
void post_to(const std::shared_ptr<UiQueue>& queue, std::function<void()> work);

}  // namespace quarvel::shell::gtk
