/*
 * Converts between UTF-8 and the UTF-16 of the wide Windows calls: the base helpers do the
 * decoding, and this code changes the unit type.
 */
#include "platform/win32/wide.h"

#include "base/utf8.h"

namespace quarvel::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows speaks UTF-16");

std::wstring wide(std::string_view utf8) {
  std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view utf16) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::optional<std::string> narrow_exact(std::wstring_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    wchar_t unit = utf16[i];
    // A high surrogate followed by a low one is a pair; skipping its second half keeps the next
    // branch from taking it for unpaired.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return narrow(utf16);
}

}  // namespace quarvel::platform::win32
