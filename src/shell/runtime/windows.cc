/*
 * Owns the window records in a map ordered by id. Ids count up from 1, so map order is also the
 * order of creation. A closing window's record stays until it is removed, hidden from find() and
 * open_ids().
 */
#include "shell/runtime/windows.h"

namespace quarvel::shell::runtime {

WindowRecord& WindowRegistry::add(const WindowDescription& description) {
  auto record = std::make_unique<WindowRecord>();
  record->id = next_id_++;
  record->description = description;
  // Stays valid after the move: only the pointer goes into the map.
  WindowRecord& stored = *record;
  records_.emplace(stored.id, std::move(record));
  return stored;
}

WindowRecord* WindowRegistry::find(std::uint64_t id) {
  WindowRecord* record = find_closing(id);
  return record && !record->closing ? record : nullptr;
}

WindowRecord* WindowRegistry::find_closing(std::uint64_t id) {
  auto found = records_.find(id);
  return found == records_.end() ? nullptr : found->second.get();
}

bool WindowRegistry::has_label(const std::string& label) const {
  for (const auto& [id, record] : records_) {
    // Closing windows count too.
    if (record->description.label == label) return true;
  }
  return false;
}

std::vector<std::uint64_t> WindowRegistry::open_ids() const {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, record] : records_) {
    if (!record->closing) ids.push_back(id);
  }
  return ids;
}

}  // namespace quarvel::shell::runtime
