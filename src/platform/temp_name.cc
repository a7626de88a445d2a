#include "platform/temp_name.h"

#include <cstdint>
#include <string>

#include "platform/random.h"

namespace quarvel::platform {
namespace {

constexpr std::size_t kHexDigits = 16;

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  std::uint8_t random[kHexDigits / 2];
  secure_random(random, sizeof random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (std::uint8_t byte : random) {
    suffix.push_back(kHex[byte >> 4]);
    suffix.push_back(kHex[byte & 0xF]);
  }
  std::filesystem::path name = ".";
  name += target.filename();
  name += "." + suffix + ".tmp";
  return target.parent_path() / name;
}

bool temporary_sibling_name(const std::filesystem::path& name, const std::filesystem::path& file) {
  // In the system's own characters (UTF-16 on Windows), compared exactly.
  using Text = std::filesystem::path::string_type;
  using Char = Text::value_type;
  const Text& text = name.native();
  const Text& base = file.native();
  const Text tail = {Char('.'), Char('t'), Char('m'), Char('p')};
  const std::size_t size = 1 + base.size() + 1 + kHexDigits + tail.size();
  if (base.empty() || text.size() != size || text[0] != Char('.') ||
      text.compare(1, base.size(), base) != 0 || text[1 + base.size()] != Char('.') ||
      text.compare(size - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  for (std::size_t i = 2 + base.size(); i < size - tail.size(); ++i) {
    Char c = text[i];
    if (!((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')))) return false;
  }
  return true;
}

}  // namespace quarvel::platform
