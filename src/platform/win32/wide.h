#pragma once

// UTF-8 <-> UTF-16 for the wide Windows APIs. Internal to the Windows
// implementations of the platform layer.

#include <optional>
#include <string>
#include <string_view>

namespace quarvel::platform::win32 {

// Invalid UTF-8 becomes U+FFFD.
std::wstring wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
// Nothing when the text holds an unpaired surrogate (is not valid Unicode).
std::optional<std::string> narrow_exact(std::wstring_view utf16);

}  // namespace quarvel::platform::win32
