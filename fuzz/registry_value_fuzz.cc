// The conversion of a registry value to text. The first byte picks the value
// type, the rest is the raw data as the registry would hand it over.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/registry.h"

using namespace quarvel::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::uint32_t kTypes[] = {reg_type::none,  reg_type::sz,       reg_type::expand_sz,
                                             reg_type::binary, reg_type::dword,   reg_type::multi_sz,
                                             reg_type::qword};
  RegistryValue value{kTypes[data[0] % std::size(kTypes)], std::vector<std::uint8_t>(data + 1, data + size)};
  auto text = registry_text(value);
  bool is_text = value.type == reg_type::sz || value.type == reg_type::expand_sz ||
                 value.type == reg_type::multi_sz;
  if (text.has_value() != is_text) std::abort();
  if (text) {
    if (!quarvel::valid_utf8(*text)) std::abort();
    if (!text->empty() && text->back() == '\0') std::abort();
    if (value.type == reg_type::multi_sz && text->find('\0') != std::string::npos) std::abort();
  }

  // A text written as REG_SZ reads back unchanged, once the trailing NULs
  // that reading drops are left out.
  std::string original(reinterpret_cast<const char*>(data + 1), size - 1);
  if (quarvel::valid_utf8(original)) {
    while (!original.empty() && original.back() == '\0') original.pop_back();
    auto back = registry_text(RegistryValue{reg_type::sz, registry_sz_data(original)});
    if (!back || *back != original) std::abort();
  }
  return 0;
}
