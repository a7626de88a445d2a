/*
 * Keeps scripts and events back until the page can take them, and decides on reloads after a lost
 * process. Commit hands over the scripts; finish hands over any left, plus the events once per
 * first load. Losing the process resets those stages, so holding begins again, and told events can
 * be queued anew.
 */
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
  if (loaded) told.clear();
  committed = true;
  return std::exchange(held_scripts, {});
}

PageLife::Released PageLife::finish() {
  // A load replaced by another also finishes: `navigating` is the next one's.
  loading = false;
  if (refused) return {};
  Released released;
  committed = true;
  released.scripts = std::exchange(held_scripts, {});
  released.events = release(loaded, held_events);
  return released;
}

bool PageLife::process_gone(std::chrono::steady_clock::time_point now) {
  // Old reloads are dropped before counting, so a fourth loss within 60 seconds is refused but a
  // later one may pass.
  std::erase_if(reloads, [now](auto at) { return now - at >= kReloadSpan; });
  if (reloads.size() >= kMaxReloads) return false;
  reloads.push_back(now);
  loading = navigating = committed = loaded = false;
  return true;
}

void PageLife::tell(const std::string& event, const std::string& script) {
  // Removing the old entry first moves a repeated event to the end and keeps it from pushing out
  // another when the list is full.
  std::erase_if(told, [&](const auto& kept) { return kept.first == event; });
  if (told.size() == kMaxToldEvents) told.erase(told.begin());
  told.emplace_back(event, script);
}

// What was held for the lost document is among them: it is handed once.
void PageLife::retell() {
  held_events.clear();
  for (const auto& [event, script] : told) held_events.push_back(script);
}

bool PageLife::counts(std::string_view url, const std::optional<std::string>& now) const {
  return covered && now && url == *now && !navigating && url != placeholder;
}

}  // namespace quarvel::shell::runtime
