// The open pattern as the shell compiles it, on any text, checked against a
// plain reading of what the pattern allows: a mailto:, tel:, http:// or
// https:// prefix, a word character, then at least one character that ends
// no line. Texts over the length limit are refused.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "shell/content_policy.h"

namespace {

bool word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool expected(const std::string& text) {
  if (text.size() > quarvel::shell::kMaxOpenText) return false;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (text.compare(0, prefix.size(), prefix) != 0) continue;
    std::size_t at = prefix.size();
    if (text.size() >= at + 2 && word(text[at]) && text[at + 1] != '\n' && text[at + 1] != '\r') {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string pattern = quarvel::app::shell_settings().open_pattern;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (quarvel::shell::open_allowed(pattern, text) != expected(text)) std::abort();
  return 0;
}
