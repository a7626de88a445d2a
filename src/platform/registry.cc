// Conversions shared by every registry implementation, so the rules are the
// same on Windows and in the tests.
#include "platform/registry.h"

namespace quarvel::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      char32_t code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      append_utf8(out, code);
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    char32_t code = kReplacement;
    std::size_t used = 1;
    if (length == 1) {
      code = c;
    } else if (length > 1 && i + length <= text.size()) {
      char32_t value = c & (0xFF >> (length + 1));
      bool well_formed = true;
      for (std::size_t k = 1; k < length && well_formed; ++k) {
        unsigned char next = static_cast<unsigned char>(text[i + k]);
        well_formed = (next & 0xC0) == 0x80;
        value = (value << 6) | (next & 0x3F);
      }
      if (well_formed && value >= kMin[length] && value <= 0x10FFFF &&
          !(value >= 0xD800 && value <= 0xDFFF)) {
        code = value;
        used = length;
      }
    }
    i += used;
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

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
