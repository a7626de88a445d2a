// The config.json reader on any bytes. Whatever it accepts must survive a
// write and a second read unchanged, as the store relies on; only a code
// with a NUL, which the registry mirror cannot keep, has no written form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "prefs/config_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = quarvel::prefs::parse_config(text);
  if (!config) return 0;
  auto written = quarvel::prefs::format_config(*config);
  if (!written) {
    if (config->language.find('\0') == std::string::npos) std::abort();
    return 0;
  }
  auto again = quarvel::prefs::parse_config(*written);
  if (!again || again->language != config->language) std::abort();
  return 0;
}
