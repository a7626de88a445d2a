#include "shell/bridge/protocol.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "base/base64.h"

namespace quarvel::shell::bridge {
namespace {

using nlohmann::json;

TEST(Protocol, ParsesEachRequestKindWithItsDefaults) {
  auto invoke = parse_request(R"({"kind":"invoke","command":"read_text_file","args":{"path":"/a"}})");
  ASSERT_TRUE(invoke);
  auto& call = std::get<InvokeRequest>(*invoke);
  EXPECT_EQ(call.command, "read_text_file");
  EXPECT_EQ(call.args, json({{"path", "/a"}}));
  // Arguments are whatever JSON the page sent; absent means an empty object.
  EXPECT_EQ(std::get<InvokeRequest>(*parse_request(R"({"kind":"invoke","command":"c","args":[1]})")).args,
            json::array({1}));
  // With no args key the fallback is an empty object, not null, so a command can look up its
  // arguments either way.
  EXPECT_EQ(std::get<InvokeRequest>(*parse_request(R"({"kind":"invoke","command":"c"})")).args,
            json::object());

  auto emit = parse_request(R"({"kind":"emit","event":"e","target":"main","payload":{"a":1}})");
  ASSERT_TRUE(emit);
  EXPECT_EQ(std::get<EmitRequest>(*emit).target, "main");
  EXPECT_EQ(std::get<EmitRequest>(*emit).payload, json({{"a", 1}}));
  // A target that is not a string counts as absent and so means every window; it does not make the
  // request fail. The missing payload becomes null.
  auto everyone = std::get<EmitRequest>(*parse_request(R"({"kind":"emit","event":"e","target":5})"));
  EXPECT_EQ(everyone.target, "");
  EXPECT_TRUE(everyone.payload.is_null());

  auto builtin = parse_request(R"({"kind":"builtin","group":"fs","op":"exists","args":{"path":"/"}})");
  ASSERT_TRUE(builtin);
  EXPECT_EQ(std::get<BuiltinRequest>(*builtin).group, "fs");
  EXPECT_EQ(std::get<BuiltinRequest>(*builtin).op, "exists");

  auto take = parse_request(R"({"kind":"take","token":"abc","index":3})");
  ASSERT_TRUE(take);
  EXPECT_EQ(std::get<TakeRequest>(*take).token, "abc");
  EXPECT_EQ(std::get<TakeRequest>(*take).index, 3u);
}

TEST(Protocol, RefusesWhatIsNotARequest) {
  // The first five texts fail as malformed because they are not one complete JSON object. The
  // others are valid objects whose kind or fields are missing, misspelt or of the wrong type,
  // which gives the other error.
  struct Case {
    std::string_view text;
    const char* error;
  } cases[] = {
      {"", kMalformed},
      {"not json", kMalformed},
      {"[1,2]", kMalformed},
      {R"("invoke")", kMalformed},
      {R"({"kind":"invoke"} trailing)", kMalformed},
      {R"({})", kUnknownRequest},
      {R"({"kind":7})", kUnknownRequest},
      {R"({"kind":"Invoke","command":"c"})", kUnknownRequest},
      {R"({"kind":"invoke","command":5})", kUnknownRequest},
      {R"({"kind":"emit"})", kUnknownRequest},
      {R"({"kind":"builtin","group":"fs"})", kUnknownRequest},
      {R"({"kind":"take","token":"t"})", kUnknownRequest},
      {R"({"kind":"take","token":"t","index":-1})", kUnknownRequest},
      {R"({"kind":"take","token":"t","index":1.5})", kUnknownRequest},
      {R"({"kind":"take","token":"t","index":"1"})", kUnknownRequest},
  };
  for (const auto& c : cases) {
    auto request = parse_request(c.text);
    // An assertion that ends the test, so the error below is read only from a result that holds
    // one.
    ASSERT_FALSE(request) << c.text;
    EXPECT_EQ(request.error(), c.error) << c.text;
  }
}

// Alternates arrays and objects so that both of the parser's start callbacks count towards the
// depth. Three levels give [{"a":[1]}].
std::string nested(std::size_t levels, const std::string& inner = "1") {
  std::string text;
  // Six bytes a level is the upper bound: an object level takes five to open and one to close, an
  // array level only two.
  text.reserve(levels * 6 + inner.size());
  for (std::size_t i = 0; i < levels; ++i) text += i % 2 ? "{\"a\":" : "[";
  text += inner;
  // Closes from the innermost level outwards, with the same odd and even rule that opened them;
  // the loop tests i before lowering it, so it also handles level 0 without wrapping.
  for (std::size_t i = levels; i-- > 0;) text += i % 2 ? "}" : "]";
  return text;
}

// Refused as the request is read, before the serializer or anything else
// recurses through it; the request's own object is level 1.
TEST(Protocol, NestingIsBoundedWhileParsing) {
  auto emit = [](std::size_t payload_levels) {
    return R"({"kind":"emit","event":"e","payload":)" + nested(payload_levels) + "}";
  };
  // 999 payload levels plus the request's own object make exactly 1000, the deepest request
  // accepted.
  auto deepest = parse_request(emit(kMaxDepth - 1));
  ASSERT_TRUE(deepest) << deepest.error();
  // The comparison works byte for byte because the serializer writes no spaces, just like the
  // helper.
  EXPECT_EQ(to_json_text(std::get<EmitRequest>(*deepest).payload), nested(kMaxDepth - 1));
  // 1000 payload levels make 1001 in all, the smallest excess; the second value lies far beyond
  // it.
  for (std::size_t levels : {kMaxDepth, std::size_t{100000}}) {
    auto refused = parse_request(emit(levels));
    ASSERT_FALSE(refused) << levels;
    EXPECT_EQ(refused.error(), "bridge request nested too deeply: more than 1000 levels");
  }
  // Deep but malformed is still too deep: the bound comes first.
  EXPECT_EQ(parse_request(R"({"kind":"invoke","command":"c","args":)" + nested(5000, "x")).error(),
            too_deep_request_text());
}

// A message over the bound is refused before it is looked at: the view
// below maps address space that is never touched.
TEST(Protocol, MessagesAreBoundedInSize) {
  // One byte over the bound, the smallest size that must be refused.
  const std::size_t size = kMaxMessageBytes + 1;
#ifdef _WIN32
  // Reserved, not committed: a read anywhere in it would fault.
  void* pages = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(pages, nullptr);
  auto refused = open_envelope(std::string_view(static_cast<const char*>(pages), size));
  VirtualFree(pages, 0, MEM_RELEASE);
#else
  // Unlike the Windows reservation, these pages can be read and hold zeros. A scan for the newline
  // would find none and end as malformed, so it is the error text checked below that proves the
  // size test came first.
  void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto refused = open_envelope(std::string_view(static_cast<const char*>(pages), size));
  ::munmap(pages, size);
#endif
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bridge message too large: more than 1073741824 bytes");
}

TEST(Protocol, EnvelopeAndRepliesKeepEveryByte) {
  auto envelope = open_envelope("http://localhost:8001/\n{\"kind\":\"x\"}\nmore");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->sender, "http://localhost:8001/");
  EXPECT_EQ(envelope->request, "{\"kind\":\"x\"}\nmore");
  EXPECT_FALSE(open_envelope("no line break"));

  EXPECT_EQ(text_reply(true, std::string_view("a\0b\n", 4)), std::string("1ta\0b\n", 6));
  EXPECT_EQ(text_reply(false, "not allowed"), "0tnot allowed");
  EXPECT_EQ(json_reply(true, nullptr), "1jnull");
  EXPECT_EQ(json_reply(true, {{"k", {1, 2}}}), R"(1j{"k":[1,2]})");
  // Invalid UTF-8 reaches the page as U+FFFD, not as an exception here.
  EXPECT_EQ(json_reply(true, json::array({std::string("caf\xE9")})), "1j[\"caf\xEF\xBF\xBD\"]");
  EXPECT_EQ(parked_reply("tok", 3), "1ptok:3:" + std::to_string(kPartBytes));
}

// A result text crosses as it is when short or ASCII, and as the base64 of
// its bytes when long and not ASCII; either way every byte comes back.
TEST(Protocol, ResultTextsCrossAsTextOrAsBase64) {
  const std::string short_text = "caf\xC3\xA9\0";
  const std::string long_ascii(kEncodeBytes + 1, 'a');
  const std::string long_text = std::string(kEncodeBytes, 'a') + "\xE2\x82\xAC";
  EXPECT_EQ(text_result_reply(short_text), "1t" + short_text);
  EXPECT_EQ(text_result_reply(long_ascii), "1t" + long_ascii);
  EXPECT_EQ(text_result_reply(std::string(kEncodeBytes, '\xFF')).substr(0, 2), "1t");  // at the bound
  std::string encoded = text_result_reply(long_text);
  ASSERT_EQ(encoded.substr(0, 2), "1b");
  EXPECT_EQ(base64_decode(encoded.substr(2)), long_text);
  // A part is bytes, however short: as they are only when ASCII.
  EXPECT_EQ(part_reply("ab"), "1tab");
  EXPECT_EQ(part_reply("\xE2\x82"), "1b4oI=");
}

TEST(Protocol, EventScriptQuotesEveryValue) {
  // The quote in the event name must come out escaped, while the slash and angle brackets in the
  // payload pass unchanged, as JSON does not require escaping them.
  EXPECT_EQ(event_script("a\"b", {{"x", "</script>"}}, "splashscreen", "main"),
            "window.__QUARVEL__&&window.__QUARVEL__.__dispatch(\"a\\\"b\",{\"x\":\"</script>\"},"
            "\"splashscreen\",\"main\")");
}

}  // namespace
}  // namespace quarvel::shell::bridge
