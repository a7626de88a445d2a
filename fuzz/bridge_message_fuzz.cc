// A page's message as the bridge core receives it from the transport: the
// sender line and the request, through the same core the shell runs, with a
// recording transport and a command handler that answers with its arguments.
// Requests of the file-system group are not run (their paths would reach
// this machine's files); they are parsed all the same.
//
// Checked on every input: exactly one reply, of a well-formed kind; a JSON
// body reads back as JSON; a request the core accepted nests no deeper than
// the bound, and one refused for its depth did nest deeper.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "shell/bridge/core.h"

namespace {

using nlohmann::json;
using namespace quarvel::shell;
using namespace quarvel::shell::bridge;

constexpr WindowId kMain = 1;

class QuietTransport : public Transport {
 public:
  std::optional<std::string> page_url(WindowId) override { return "http://localhost:8001/"; }
  std::optional<PageOrigin> origin_of(std::string_view url) override {
    // The page's own origin, or none: enough to admit or refuse a sender.
    if (url.rfind("http://localhost:8001/", 0) == 0) return PageOrigin{"http", "localhost", 8001};
    return std::nullopt;
  }
  void deliver_event(WindowId, const std::string&, const std::string& script) override { scripts += script.size(); }
  void show_file_dialog(WindowId, const FileDialogRequest&, BuiltinAnswerFn answer) override {
    answer(allowed(nullptr));
  }
  void open_with_default_handler(const std::string&, BuiltinAnswerFn answer) override {
    answer(allowed(nullptr));
  }
  std::size_t scripts = 0;
};

// Depth of arrays and objects, counted without recursion.
std::size_t depth_of(const json& value) {
  std::size_t deepest = 0;
  std::deque<std::pair<const json*, std::size_t>> todo{{&value, 1}};
  while (!todo.empty()) {
    auto [item, level] = todo.back();
    todo.pop_back();
    if (!item->is_structured()) continue;
    deepest = std::max(deepest, level);
    for (const auto& child : *item) todo.emplace_back(&child, level + 1);
  }
  return deepest;
}

struct World {
  QuietTransport transport;
  std::deque<std::function<void()>> posted;
  // The server's page admitted in the main window, as once the server is
  // proven: every request kind is reached, not only the refusals.
  Core core{{{"quarvel", {"http", "localhost", 8001}, "main"}, {"Quarvel", "1.0.0"}, R"(^(https?://\w+).+)",
             [] { return true; }, {}},
            transport,
            [](Invocation call) {
              if (call.command == "throw") throw std::runtime_error("thrown");
              call.responder.resolve(std::move(call.args));
            },
            [this](std::function<void()> work) { posted.push_back(std::move(work)); }};
  World() {
    core.window_opened(kMain, "main");
    core.page_committed(kMain);  // its document came while the server was ours
  }
};

bool is_fs_builtin(const std::string& request) {
  auto parsed = parse_request(request);
  if (!parsed) return false;
  auto* builtin = std::get_if<BuiltinRequest>(&*parsed);
  return builtin && builtin->group == "fs";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  std::string message(reinterpret_cast<const char*>(data), size);
  auto envelope = open_envelope(message);
  if (envelope && is_fs_builtin(std::string(envelope->request))) return 0;

  int replies = 0;
  std::string reply;
  world.core.handle_message(kMain, message, [&](std::string&& text) {
    ++replies;
    reply = std::move(text);
  });
  while (!world.posted.empty()) {
    auto work = std::move(world.posted.front());
    world.posted.pop_front();
    work();
  }
  if (replies != 1 || reply.size() < 2) std::abort();
  if ((reply[0] != '0' && reply[0] != '1') || std::string("tbjp").find(reply[1]) == std::string::npos) {
    std::abort();
  }
  if (reply[1] == 'j' && json::parse(reply.substr(2), nullptr, false).is_discarded()) std::abort();
  if (reply[1] == 'b' && !quarvel::base64_decode(reply.substr(2))) std::abort();

  // The depth bound, checked against an independent count.
  if (envelope) {
    auto parsed = parse_request(envelope->request);
    json plain = json::parse(envelope->request, nullptr, false);
    if (parsed && depth_of(plain) > kMaxDepth) std::abort();
    if (!parsed && parsed.error() == too_deep_request_text() && !plain.is_discarded() &&
        depth_of(plain) <= kMaxDepth) {
      std::abort();
    }
  }
  return 0;
}
