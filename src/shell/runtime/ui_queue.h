#pragma once

// What other threads share with the UI thread: the work queue and the open
// windows by id and label, so that a window handle used from the launcher
// thread after its window, or the whole application, has gone does nothing.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quarvel::shell::runtime {

class UiQueue : public std::enable_shared_from_this<UiQueue> {
 public:
  using Work = std::function<void()>;
  // The backend's way to run something on the UI thread; called from any
  // thread, with the queue's lock held.
  using Wake = std::function<void(Work)>;

  // Made on the UI thread.
  explicit UiQueue(Wake wake) : wake_(std::move(wake)), ui_thread_(std::this_thread::get_id()) {}

  // Any thread: queues `work` for the UI thread, in posting order. Dropped
  // (false) once the application has ended.
  bool post(Work work);
  // From now on work is dropped, what is queued too; the caller destroys
  // what was queued, outside the lock.
  std::deque<Work> end();
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // The windows other threads may find, until they close.
  void publish(std::uint64_t id, const std::string& label);
  void unpublish(std::uint64_t id);
  // Any thread. Neither finds anything once the application has ended.
  std::optional<std::uint64_t> id_of(const std::string& label) const;
  bool is_open(std::uint64_t id) const;

 private:
  // UI thread: runs what is queued, one at a time, until none is left.
  void drain();

  mutable std::mutex mutex_;
  Wake wake_;
  std::thread::id ui_thread_;
  std::deque<Work> queue_;
  bool ended_ = false;
  bool drain_scheduled_ = false;
  std::map<std::uint64_t, std::string> open_windows_;
};

}  // namespace quarvel::shell::runtime
