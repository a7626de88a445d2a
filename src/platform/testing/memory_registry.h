#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/registry.h"

namespace quarvel::platform::testing {

// An in-memory per-user registry for unit tests: typed values as the real
// one stores them, and a switch that makes every write fail.
class MemoryRegistry final : public UserRegistry {
 public:
  bool fail_writes = false;

  void set(const std::string& key, const std::string& name, RegistryValue value) {
    keys_[key][name] = std::move(value);
  }
  // A value of `type` holding these UTF-16 units as they are (no NUL added).
  void set_units(const std::string& key, const std::string& name, std::uint32_t type,
                 std::u16string_view units) {
    RegistryValue value{type, {}};
    for (char16_t unit : units) {
      value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    set(key, name, std::move(value));
  }
  // An existing key holds no value until one is set.
  void create_key(const std::string& key) { keys_[key]; }

  std::optional<RegistryValue> get(const std::string& key, const std::string& name) const {
    auto k = keys_.find(key);
    if (k == keys_.end()) return std::nullopt;
    auto v = k->second.find(name);
    if (v == k->second.end()) return std::nullopt;
    return v->second;
  }
  int writes() const { return writes_; }

  std::optional<RegistryValue> read(std::string_view key, std::string_view name) override {
    return get(std::string(key), std::string(name));
  }
  bool write_string(std::string_view key, std::string_view name, std::string_view text) override {
    if (fail_writes) return false;
    ++writes_;
    set(std::string(key), std::string(name), RegistryValue{reg_type::sz, registry_sz_data(text)});
    return true;
  }

 private:
  std::map<std::string, std::map<std::string, RegistryValue>> keys_;
  int writes_ = 0;
};

}  // namespace quarvel::platform::testing
