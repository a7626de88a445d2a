#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/bridge/protocol.h"

namespace quarvel::shell::bridge {

// Large answers waiting for their page to take them in parts (see
// protocol.h), each under an unguessable token and only for the window that
// made the call. A text is held once, as it was answered, and each part is
// encoded from it as it is taken; it goes once every part is taken, or with
// its page.
class ParkedAnswers {
 public:
  // `limit`: the bytes one window's page may hold parked; one answer alone may be larger.
  explicit ParkedAnswers(std::size_t limit = kMaxParkedBytes) : limit_(limit) {}

  // Keeps `text` and answers the reply that tells the page to take it; an
  // error, keeping nothing, when the window would then hold more than the
  // limit and this is not its only answer waiting.
  Result<std::string> park(std::uint64_t window, std::string text);
  // The reply carrying part `index`; nothing for an unknown token, another
  // window's, a part out of range or one already taken.
  std::optional<std::string> take(std::uint64_t window, const std::string& token, std::size_t index);
  // The window's page has gone: its answers will never be taken.
  void drop(std::uint64_t window);
  std::size_t size() const { return parked_.size(); }

 private:
  struct Parked {
    std::uint64_t window;
    std::string text;
    std::vector<bool> taken;
    std::size_t left;
  };
  void forget(std::map<std::string, Parked>::iterator entry);

  std::size_t limit_;
  std::map<std::string, Parked> parked_;
  std::map<std::uint64_t, std::size_t> held_;  // bytes by window
};

}  // namespace quarvel::shell::bridge
