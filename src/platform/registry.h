#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::platform {

// Value types as the registry numbers them (REG_*).
namespace reg_type {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t sz = 1;
inline constexpr std::uint32_t expand_sz = 2;
inline constexpr std::uint32_t binary = 3;
inline constexpr std::uint32_t dword = 4;
inline constexpr std::uint32_t multi_sz = 7;
inline constexpr std::uint32_t qword = 11;
}  // namespace reg_type

// A value as the registry stores it: its type and raw bytes (UTF-16LE for
// the string types, not necessarily NUL-terminated).
struct RegistryValue {
  std::uint32_t type = reg_type::none;
  std::vector<std::uint8_t> data;
};

// The current user's hive (HKEY_CURRENT_USER). Keys are paths below it,
// such as "Software\\Quarvel"; key and value names are UTF-8.
class UserRegistry {
 public:
  virtual ~UserRegistry() = default;
  // Opens `key` for reading, reads `name` and closes the key again; nothing
  // when the key does not open or the value cannot be read.
  virtual std::optional<RegistryValue> read(std::string_view key, std::string_view name) = 0;
  // Creates or opens `key` (non-volatile) and sets `name` to `text` as
  // REG_SZ; false when either step fails.
  virtual bool write_string(std::string_view key, std::string_view name, std::string_view text) = 0;
};

// The system's per-user registry. Where the system has none, the key never
// opens and writes are ignored.
std::unique_ptr<UserRegistry> open_user_registry();

// The text of a REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ value:
// UTF-16 to UTF-8 with unpaired surrogates as U+FFFD, trailing NULs removed,
// and in a multi-string the NUL separators turned into line feeds. Nothing
// for any other type.
std::optional<std::string> registry_text(const RegistryValue& value);

// The bytes of a REG_SZ value holding `text`: UTF-16LE and one NUL.
std::vector<std::uint8_t> registry_sz_data(std::string_view text);

}  // namespace quarvel::platform
