#include "shell/bridge/parked.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/base64.h"
#include "platform/random.h"

namespace quarvel::shell::bridge {

Result<std::string> ParkedAnswers::park(std::uint64_t window, std::string text) {
  std::size_t& held = held_[window];
  if (held > 0 && text.size() > limit_ - std::min(held, limit_)) {
    return Error{too_much_parked_text(limit_)};
  }
  std::uint8_t random[24];
  platform::secure_random(random, sizeof random);
  std::string token = base64url_encode(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  std::size_t parts = (text.size() + kPartBytes - 1) / kPartBytes;
  std::string reply = parked_reply(token, text.size());
  held += text.size();
  parked_[token] = {window, std::move(text), std::vector<bool>(parts), parts};
  return reply;
}

std::optional<std::string> ParkedAnswers::take(std::uint64_t window, const std::string& token,
                                               std::size_t index) {
  auto found = parked_.find(token);
  if (found == parked_.end() || found->second.window != window) return std::nullopt;
  Parked& parked = found->second;
  if (index >= parked.taken.size() || parked.taken[index]) return std::nullopt;
  std::string reply = part_reply(std::string_view(parked.text).substr(index * kPartBytes, kPartBytes));
  parked.taken[index] = true;
  if (--parked.left == 0) forget(found);
  return reply;
}

void ParkedAnswers::forget(std::map<std::string, Parked>::iterator entry) {
  auto held = held_.find(entry->second.window);
  held->second -= entry->second.text.size();
  if (held->second == 0) held_.erase(held);
  parked_.erase(entry);
}

void ParkedAnswers::drop(std::uint64_t window) {
  std::erase_if(parked_, [window](const auto& entry) { return entry.second.window == window; });
  held_.erase(window);
}

}  // namespace quarvel::shell::bridge
