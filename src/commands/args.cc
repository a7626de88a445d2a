/*
 * Takes string arguments out of a page call's JSON and words the error when it cannot. string_arg
 * looks up the key and yields either the string or an error naming key and command; not_a_string
 * supplies the detail for a value of another type.
 */
#include "commands/args.h"

#include "shell/json_args.h"

namespace quarvel::commands {

using nlohmann::json;

std::string not_a_string(const json& value) {
  std::string found;
  switch (value.type()) {
    case json::value_t::null:
      found = "null";
      break;
    case json::value_t::boolean:
      found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      found = "integer `" + value.dump() + "`";
      break;
    case json::value_t::number_float: {
      std::string number = value.dump();
      // A float always shows as one: 2.0 rather than 2.
      if (number.find_first_of(".eEni") == std::string::npos) number += ".0";
      found = "floating point `" + number + "`";
      break;
    }
    case json::value_t::object:
      found = "map";
      break;
    case json::value_t::array:
      found = "sequence";
      break;
    case json::value_t::binary:
      found = "byte array";
      break;
    // string_arg never brings a string here, as it calls this only after is_string() has failed.
    default:
      found = "unit value";
      break;
  }
  return "invalid type: " + found + ", expected a string";
}

Result<const std::string*> string_arg(const json& args, const std::string& key,
                                      const std::string& command) {
  auto invalid = [&](const std::string& detail) {
    return Error{"invalid args `" + key + "` for command `" + command + "`: " + detail};
  };
  const json* found = shell::find_arg(args, key);
  if (!found) return invalid("command " + command + " missing required key " + key);
  if (!found->is_string()) return invalid(not_a_string(*found));
  // Points into `args` without a copy, so it is good only while `args` lives and that value is
  // neither changed nor moved from.
  return &found->get_ref<const std::string&>();
}

}  // namespace quarvel::commands
