#pragma once

// The window registry: every window's record by id, from the moment it is
// opened until it is destroyed. UI thread only; other threads find windows
// through the UI queue.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/runtime/page_actions.h"
#include "shell/runtime/page_life.h"
#include "shell/shell.h"

namespace quarvel::shell::runtime {

struct WindowRecord {
  std::uint64_t id = 0;
  WindowDescription description;
  bool closing = false;   // destroyed, or on its way
  bool has_view = false;  // its web view is made: calls to it need not wait
  PageLife page;
  bool remote_closed = false;  // its view loads nothing more from the remote origin
  // The colour its pages told, as kept for its next runs.
  std::string kept_background;
  // The last inner size and place, once known; only changes are reported.
  std::optional<std::pair<int, int>> size, position;
  // The page's zoom, for the rest of the run.
  double zoom = 1;
  ZoomWheel zoom_wheel;
};

class WindowRegistry {
 public:
  // A new record with a fresh id.
  WindowRecord& add(const WindowDescription& description);
  // The open window, or null when it is gone or closing.
  WindowRecord* find(std::uint64_t id);
  // Also a window that is closing.
  WindowRecord* find_closing(std::uint64_t id);
  bool has_label(const std::string& label) const;
  void remove(std::uint64_t id) { records_.erase(id); }
  bool empty() const { return records_.empty(); }
  // Any window, to destroy them all.
  WindowRecord* any() { return records_.empty() ? nullptr : records_.begin()->second.get(); }
  // The open windows, in the order they were made.
  std::vector<std::uint64_t> open_ids() const;

 private:
  std::map<std::uint64_t, std::unique_ptr<WindowRecord>> records_;
  std::uint64_t next_id_ = 1;
};

}  // namespace quarvel::shell::runtime
