#include <windows.h>

#include <string>

#include "platform/registry.h"
#include "platform/win32/wide.h"

namespace quarvel::platform {
namespace {

using win32::wide;

// Reads one value of an open key. The value may change between asking for
// its size and reading it, so a read that finds it grown asks again.
std::optional<RegistryValue> query_value(HKEY key, const std::wstring& name) {
  DWORD type = REG_NONE;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  for (int attempt = 0; status == ERROR_SUCCESS && attempt < 8; ++attempt) {
    // Never pass a null buffer here: with one, the call reports success and
    // a size, not the data.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size) + 2);
    DWORD got = static_cast<DWORD>(data.size());
    status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &got);
    if (status == ERROR_SUCCESS) {
      data.resize(got);
      return RegistryValue{static_cast<std::uint32_t>(type), std::move(data)};
    }
    if (status == ERROR_MORE_DATA) {
      size = got;
      status = ERROR_SUCCESS;
    }
  }
  return std::nullopt;
}

class Win32Registry final : public UserRegistry {
 public:
  std::optional<RegistryValue> read(std::string_view key, std::string_view name) override {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, KEY_READ, &handle) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::optional<RegistryValue> value = query_value(handle, wide(name));
    RegCloseKey(handle);
    return value;
  }

  bool write_string(std::string_view key, std::string_view name, std::string_view text) override {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    std::vector<std::uint8_t> data = registry_sz_data(text);
    LSTATUS status = RegSetValueExW(handle, wide(name).c_str(), 0, REG_SZ, data.data(),
                                    static_cast<DWORD>(data.size()));
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<UserRegistry> open_user_registry() { return std::make_unique<Win32Registry>(); }

}  // namespace quarvel::platform
