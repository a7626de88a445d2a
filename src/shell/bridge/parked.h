#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::shell::bridge {

// Large answers waiting for their page to take them in parts (see
// protocol.h), each under an unguessable token and only for the window that
// made the call. A text is held once, as it was answered, and each part is
// encoded from it as it is taken; it goes once every part is taken, or with
// its page.
class ParkedAnswers {
 public:
  // Keeps `text` and answers the reply that tells the page to take it.
  std::string park(std::uint64_t window, std::string text);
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
  std::map<std::string, Parked> parked_;
};

}  // namespace quarvel::shell::bridge
