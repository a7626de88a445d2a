/*
 * Turns eight bytes from the secure generator into sixteen hex digits and appends them to the
 * target's file name.
 */
#include "platform/temp_name.h"

#include <cstdint>
#include <string>

#include "platform/random.h"

namespace quarvel::platform {

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  std::uint8_t random[8];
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
  // For a bare file name the parent is empty and the result stays relative.
  return target.parent_path() / name;
}

}  // namespace quarvel::platform
