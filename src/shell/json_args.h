#pragma once

// Looking up named arguments in the JSON value a page sent. Arguments that
// are not an object have no keys.

#include <string_view>

#include <nlohmann/json.hpp>

namespace quarvel::shell {

// The value under `key`, or null when there is none.
inline const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

// The string under `key`, or null when there is none or it is not a string.
inline const std::string* find_string_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_arg(args, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// True only for a boolean true under `key`.
inline bool flag_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_arg(args, key);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace quarvel::shell
