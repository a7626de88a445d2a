#include "shell/runtime/page_life.h"

#include <utility>

namespace quarvel::shell::runtime {
namespace {

std::vector<std::string> release(bool& released, std::vector<std::string>& held) {
  if (released) return {};
  released = true;
  return std::exchange(held, {});
}

}  // namespace

std::vector<std::string> PageLife::commit() {
  navigating = false;
  return release(committed, held_scripts);
}

PageLife::Released PageLife::finish() {
  // A load replaced by another also finishes: `navigating` is the next one's.
  loading = false;
  Released released;
  released.scripts = release(committed, held_scripts);
  released.events = release(loaded, held_events);
  return released;
}

bool PageLife::counts(std::string_view url, const std::optional<std::string>& now) const {
  return covered && now && url == *now && !navigating && url != placeholder;
}

}  // namespace quarvel::shell::runtime
