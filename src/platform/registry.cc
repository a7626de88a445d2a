// Conversions shared by every registry implementation, so the rules are the
// same on Windows and in the tests.
#include "platform/registry.h"

#include "base/utf8.h"

namespace quarvel::platform {

std::optional<std::string> registry_text(const RegistryValue& value) {
  if (value.type != reg_type::sz && value.type != reg_type::expand_sz &&
      value.type != reg_type::multi_sz) {
    return std::nullopt;
  }
  // An odd last byte is not part of any UTF-16 unit and is dropped.
  std::u16string units(value.data.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(value.data[2 * i] | (value.data[2 * i + 1] << 8));
  }
  std::string text = utf16_to_utf8(units);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (value.type == reg_type::multi_sz) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

std::vector<std::uint8_t> registry_sz_data(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  units.push_back(u'\0');
  std::vector<std::uint8_t> data;
  data.reserve(units.size() * 2);
  for (char16_t unit : units) {
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return data;
}

}  // namespace quarvel::platform
