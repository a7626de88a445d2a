#include "shell/bridge/protocol.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(std::get<InvokeRequest>(*parse_request(R"({"kind":"invoke","command":"c"})")).args,
            json::object());

  auto emit = parse_request(R"({"kind":"emit","event":"e","target":"main","payload":{"a":1}})");
  ASSERT_TRUE(emit);
  EXPECT_EQ(std::get<EmitRequest>(*emit).target, "main");
  EXPECT_EQ(std::get<EmitRequest>(*emit).payload, json({{"a", 1}}));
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
    ASSERT_FALSE(request) << c.text;
    EXPECT_EQ(request.error(), c.error) << c.text;
  }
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
  EXPECT_EQ(parked_reply("tok", 3), "1ptok:3");
  EXPECT_EQ(part_reply("xyz"), "1txyz");
}

TEST(Protocol, EventScriptQuotesEveryValue) {
  EXPECT_EQ(event_script("a\"b", {{"x", "</script>"}}, "splashscreen", "main"),
            "window.__QUARVEL__&&window.__QUARVEL__.__dispatch(\"a\\\"b\",{\"x\":\"</script>\"},"
            "\"splashscreen\",\"main\")");
}

}  // namespace
}  // namespace quarvel::shell::bridge
