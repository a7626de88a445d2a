/*
 * Carries work from other threads to the UI thread and keeps the table of open windows, both under
 * one mutex. A post to an idle queue wakes the UI thread once, and the drain then takes items
 * until none is left or the queue has ended.
 */
#include "shell/runtime/ui_queue.h"

namespace quarvel::shell::runtime {

bool UiQueue::post(Work work) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(work));
  if (drain_scheduled_) return true;
  drain_scheduled_ = true;
  // One wake drains the whole queue, which keeps the posting order.
  wake_([self = shared_from_this()] { self->drain(); });
  return true;
}

void UiQueue::drain() {
  for (;;) {
    Work work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || ended_) {
        // Cleared under the lock that saw the queue empty, so the next post is sure to schedule a
        // new wake.
        drain_scheduled_ = false;
        return;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so the work may itself post; this loop then picks that up without another
    // wake.
    work();
  }
}

std::deque<UiQueue::Work> UiQueue::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  open_windows_.clear();
  std::deque<Work> dropped;
  dropped.swap(queue_);
  return dropped;
}

void UiQueue::publish(std::uint64_t id, const std::string& label) {
  std::lock_guard lock(mutex_);
  if (!ended_) open_windows_.emplace(id, label);
}

void UiQueue::unpublish(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  open_windows_.erase(id);
}

std::optional<std::uint64_t> UiQueue::id_of(const std::string& label) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, open_label] : open_windows_) {
    if (open_label == label) return id;
  }
  return std::nullopt;
}

bool UiQueue::is_open(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  return open_windows_.count(id) > 0;
}

}  // namespace quarvel::shell::runtime
