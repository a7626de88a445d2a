#include "shell/bridge/protocol.h"

#include "base/base64.h"
#include "base/utf8.h"
#include "shell/json_args.h"

namespace quarvel::shell::bridge {

using nlohmann::json;

std::string to_json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string too_large_message_text() {
  return "bridge message too large: more than " + std::to_string(kMaxMessageBytes) + " bytes";
}

std::string too_much_parked_text(std::size_t limit) {
  return "answer not sent: this page would hold more than " + std::to_string(limit) +
         " bytes of answers not yet taken";
}

std::string too_deep_request_text() {
  return "bridge request nested too deeply: more than " + std::to_string(kMaxDepth) + " levels";
}

namespace {

// The reader's own document builder, stopped at the first array or object
// past the depth bound: the serializer and every other walk of the request
// recurse once per level.
class BoundedDocument : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  explicit BoundedDocument(json& root) : json_sax_dom_parser(root, /*allow_exceptions=*/false) {}

  // The depth test runs first, and its false return makes the parser stop, so nothing deeper is
  // ever built.
  bool start_object(std::size_t size) { return deeper() && json_sax_dom_parser::start_object(size); }
  bool start_array(std::size_t size) { return deeper() && json_sax_dom_parser::start_array(size); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool deeper() {
    // Level 1000 passes and level 1001 does not. No later call resets the flag, because the
    // refusal ends the parse.
    too_deep_ = ++depth_ > kMaxDepth;
    return !too_deep_;
  }
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<Envelope> open_envelope(std::string_view message) {
  if (message.size() > kMaxMessageBytes) return Error{too_large_message_text()};
  size_t cut = message.find('\n');
  if (cut == std::string_view::npos) return Error{kMalformed};
  // Both views point into the caller's message, which must outlive the envelope. Only the first
  // newline splits, so later ones stay in the request.
  return Envelope{message.substr(0, cut), message.substr(cut + 1)};
}

Result<Request> parse_request(std::string_view text) {
  json message;
  BoundedDocument document(message);
  bool parsed = json::sax_parse(text, &document, nlohmann::detail::input_format_t::json, /*strict=*/true);
  // Must come before the test of the parse result: stopping for depth also makes the parse fail,
  // and would otherwise be reported as malformed.
  if (document.too_deep()) return Error{too_deep_request_text()};
  if (!parsed || document.is_errored() || !message.is_object()) return Error{kMalformed};
  const std::string* kind = find_string_arg(message, "kind");
  if (!kind) return Error{kUnknownRequest};
  // What the request carries besides its named strings; absent is null.
  auto take = [&message](const char* key, json fallback) {
    // Moves the value out instead of copying it, so a key can be taken once. The string pointers
    // found below stay valid, as they belong to other keys.
    auto found = message.find(key);
    return found == message.end() ? fallback : std::move(*found);
  };
  if (*kind == "invoke") {
    const std::string* command = find_string_arg(message, "command");
    if (!command) return Error{kUnknownRequest};
    return Request{InvokeRequest{*command, take("args", json::object())}};
  }
  if (*kind == "emit") {
    const std::string* event = find_string_arg(message, "event");
    if (!event) return Error{kUnknownRequest};
    const std::string* target = find_string_arg(message, "target");
    return Request{EmitRequest{*event, target ? *target : "", take("payload", nullptr)}};
  }
  if (*kind == "builtin") {
    const std::string* group = find_string_arg(message, "group");
    const std::string* op = find_string_arg(message, "op");
    if (!group || !op) return Error{kUnknownRequest};
    return Request{BuiltinRequest{*group, *op, take("args", json::object())}};
  }
  if (*kind == "take") {
    const std::string* token = find_string_arg(message, "token");
    const json* index = find_arg(message, "index");
    // The parser stores -1 as a signed number and 1.5 as a float, so both are refused here, before
    // the conversion to an unsigned size.
    if (!token || !index || !index->is_number_unsigned()) return Error{kUnknownRequest};
    return Request{TakeRequest{*token, index->get<std::size_t>()}};
  }
  return Error{kUnknownRequest};
}

namespace {

std::string reply(bool ok, char form, std::string_view body) {
  std::string text;
  text.reserve(2 + body.size());
  text += ok ? '1' : '0';
  text += form;
  text += body;
  return text;
}

}  // namespace

std::string text_reply(bool ok, std::string_view text) { return reply(ok, 't', text); }
std::string text_result_reply(std::string_view text) {
  if (text.size() <= kEncodeBytes) return reply(true, 't', text);
  return part_reply(text);
}
std::string part_reply(std::string_view part) {
  if (ascii(part)) return reply(true, 't', part);
  std::string encoded = "1b";
  base64_append(encoded, part);
  return encoded;
}
std::string json_reply(bool ok, const json& value) { return reply(ok, 'j', to_json_text(value)); }
std::string parked_reply(std::string_view token, std::size_t size) {
  return reply(true, 'p', std::string(token) + ":" + std::to_string(size) + ":" + std::to_string(kPartBytes));
}

std::string event_script(std::string_view event, const json& payload, std::string_view source,
                         std::string_view target) {
  // The guard makes the script do nothing in a page that lacks the object. Each argument passes
  // through the serializer, which quotes and escapes it.
  return "window.__QUARVEL__&&window.__QUARVEL__.__dispatch(" + to_json_text(std::string(event)) +
         "," + to_json_text(payload) + "," + to_json_text(std::string(source)) + "," +
         to_json_text(std::string(target)) + ")";
}

}  // namespace quarvel::shell::bridge
