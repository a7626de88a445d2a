/*
 * Turns a running server's process id and token into one line of text and back, so that a
 * relaunching shell can pass its server on. The two functions that read the slot lock its mutex
 * themselves, so a caller must not already hold it.
 */
#include <charconv>

#include "server/launch_context.h"

namespace quarvel::server {

bool server_trusted(ServerProcessSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.verified && slot.process && platform::is_running(*slot.process);
}

std::string handover_message(const Handover& handover) {
  return std::to_string(handover.pid) + " " + handover.token;
}

// "<pid> <token>": a decimal id and a token of the URL-safe alphabet.
std::optional<Handover> parse_handover(std::string_view message) {
  size_t space = message.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  Handover handover;
  // from_chars skips no leading space and stops at the first character that is not part of the
  // number: "12x tok" ends before the space and is refused. An id too large for an int sets error.
  auto [end, error] = std::from_chars(message.data(), message.data() + space, handover.pid);
  if (error != std::errc() || end != message.data() + space || handover.pid <= 1) return std::nullopt;
  std::string_view token = message.substr(space + 1);
  if (token.empty() || token.size() > 256) return std::nullopt;
  for (char c : token) {
    bool url_safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!url_safe) return std::nullopt;
  }
  handover.token = token;
  return handover;
}

std::string relaunch_message(ServerProcessSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.verified || !slot.process || !platform::is_running(*slot.process)) return "";
  return handover_message({slot.process->pid(), slot.token});
}

}  // namespace quarvel::server
