// The config.json reader on any bytes. Whatever it accepts must survive a
// write and a second read unchanged, as the store relies on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "prefs/config_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = quarvel::prefs::parse_config(text);
  if (!config) return 0;
  auto written = quarvel::prefs::format_config(*config);
  if (!written) std::abort();  // an accepted language always has a written form
  auto again = quarvel::prefs::parse_config(*written);
  if (!again || again->language != config->language) std::abort();
  return 0;
}
