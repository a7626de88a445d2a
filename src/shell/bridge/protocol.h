#pragma once

// The page bridge's wire format: the one description of it.
//
// A page's call travels in three hops, each a plain string:
//
//   page world -> courier   DOM event "quarvel:call", detail "<id>\n<request>"
//   courier -> native       script message "<sender URL>\n<request>"
//   native -> courier       reply "<1|0><form><body>"
//   courier -> page world   DOM events "quarvel:reply" "<id>\n<1|0><form>", then
//                           "quarvel:reply-body" with the body alone
//
// The courier is the bridge script (shell/bridge.js) in the shell's isolated
// world of the top frame, the only holder of the native channel; `id` is the
// page's own number for the call; the sender URL is the courier's
// location, so a call made by a page that has since been replaced is
// refused.
//
// <request> is a JSON object, by "kind":
//   {"kind":"invoke","command":C,"args":A}        a shell command (A: any JSON, default {})
//   {"kind":"emit","event":E,"target":W,"payload":P}  an event to every page, or window W
//   {"kind":"builtin","group":G,"op":O,"args":A}  an operation of a built-in group
//   {"kind":"take","token":T,"index":N}           part N of a large answer
//
// In a reply, 1 is a result and 0 an error; the form says what the body is:
//   "t"  the value itself, a string
//   "b"  the value, a string, as the base64 of its UTF-8 bytes: how a long
//        text that is not all ASCII crosses, since a script engine takes in
//        a text of one-byte characters and decodes UTF-8 far faster than it
//        takes in one of two-byte characters
//   "j"  the value as JSON
//   "p"  "<token>:<size>:<part size>": a string of <size> UTF-8 bytes too
//        large to send whole, waiting to be taken by "take" requests in
//        parts of <part size> bytes (the last one shorter). Part N holds the
//        bytes from N * <part size> on, answered "1t<bytes>" when they are
//        all ASCII, else "1b<their base64>". The courier takes several at a
//        time and puts each one's bytes in their place (the script engine's
//        Uint8Array.prototype.setFromBase64), then decodes them in order, so
//        a part may end inside a character.
// The body is the rest of the reply, so a NUL or a newline in it is kept.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quarvel::shell::bridge {

struct InvokeRequest {
  std::string command;
  nlohmann::json args;
};

struct EmitRequest {
  std::string event;
  std::string target;  // empty: every window
  nlohmann::json payload;
};

struct BuiltinRequest {
  std::string group;
  std::string op;
  nlohmann::json args;
};

struct TakeRequest {
  std::string token;
  std::size_t index = 0;
};

using Request = std::variant<InvokeRequest, EmitRequest, BuiltinRequest, TakeRequest>;

// A message split into its sender URL and the request text, before the
// request is parsed (a refused sender's request is never parsed).
struct Envelope {
  std::string_view sender;
  std::string_view request;
};

inline constexpr const char* kMalformed = "malformed bridge message";
inline constexpr const char* kUnknownRequest = "unknown bridge request";

// What a page can send is bounded before anything walks it: a message's
// size, in UTF-8 bytes, before it is opened; how deeply arrays and objects
// nest in its request (the request's own object is level 1), as it is parsed.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 30;
inline constexpr std::size_t kMaxDepth = 1000;
std::string too_large_message_text();  // "bridge message too large: more than N bytes"
std::string too_deep_request_text();   // "bridge request nested too deeply: more than N levels"

// Refuses a message over kMaxMessageBytes, or without a sender line.
Result<Envelope> open_envelope(std::string_view message);
Result<Request> parse_request(std::string_view request);

// Replies. A result text over `kPartBytes` is not sent whole but parked
// (parked.h). Parts are small enough that each crosses at once while the
// next is made, and the script engine's copies of them are collected as the
// answer goes, not held until it ends.
inline constexpr std::size_t kPartBytes = 256 << 10;
// A whole result text up to this size crosses as it is ("t") even when it
// is not ASCII: below it, encoding saves nothing worth the work.
inline constexpr std::size_t kEncodeBytes = 16 << 10;
std::string text_reply(bool ok, std::string_view text);
// A result text in the form the page takes in fastest.
std::string text_result_reply(std::string_view text);
std::string json_reply(bool ok, const nlohmann::json& value);
std::string parked_reply(std::string_view token, std::size_t size);
// The bytes of one part of a parked text.
std::string part_reply(std::string_view part);

// What one page may hold in answers not yet taken, in bytes; one answer
// alone may be larger (the most a page can be answered at all).
inline constexpr std::size_t kMaxParkedBytes = std::size_t{1} << 30;
// "answer not sent: this page would hold more than N bytes of answers not yet taken"
std::string too_much_parked_text(std::size_t limit);

// The script that delivers an event to a page's listeners.
std::string event_script(std::string_view event, const nlohmann::json& payload,
                         std::string_view source, std::string_view target);

// JSON for the page: invalid UTF-8 in a string becomes U+FFFD rather than
// an exception.
std::string to_json_text(const nlohmann::json& value);

}  // namespace quarvel::shell::bridge
