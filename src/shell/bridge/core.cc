#include "shell/bridge/core.h"

#include <cstdint>

#include "base/base64.h"
#include "platform/random.h"
#include "shell/trace.h"

namespace quarvel::shell::bridge {

using nlohmann::json;

namespace {

// How a call is named in its error texts.
std::string called_name(const Request& request) {
  if (auto* invoke = std::get_if<InvokeRequest>(&request)) return "command " + invoke->command;
  if (auto* builtin = std::get_if<BuiltinRequest>(&request)) return builtin->group + "." + builtin->op;
  if (std::holds_alternative<EmitRequest>(request)) return "emit";
  return "take";
}

}  // namespace

// One call waiting for its answer. It settles exactly once: a call whose
// answer is never given is rejected when the last holder lets it go, and an
// answer for a page that has gone is dropped.
struct Core::Pending {
  WindowId window;
  std::uint64_t page;
  ReplyFn reply;
  // Shared cell pointing at the Core, set to null when the Core goes. A Pending may outlive its
  // Core, so the cell is looked at before each use.
  std::shared_ptr<Core*> core;
  PostFn post;
  std::thread::id ui_thread;

  Pending(WindowId window, std::uint64_t page, ReplyFn reply, const Core& owner)
      : window(window), page(page), reply(std::move(reply)), core(owner.self_), post(owner.post_),
        ui_thread(owner.ui_thread_) {}
  ~Pending() {
    // An empty `reply` marks a call that is already settled or dropped.
    if (!reply) return;
    // Only the UI thread may answer.
    auto unanswered = [core = core, window = window, page = page, reply = std::move(reply)]() mutable {
      if (!*core) return;
      // This object is being destroyed, so a new Pending carries the reply. It keeps the original
      // page number, so the rejection is dropped if the page has changed. answer empties its
      // reply, which keeps its own destructor from starting this again.
      Pending late(window, page, std::move(reply), **core);
      (*core)->answer(late, false, "the call was not answered");
    };
    if (std::this_thread::get_id() == ui_thread) {
      unanswered();
    } else {
      post(std::move(unanswered));
    }
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // From any thread: answered on the UI thread.
  static void settle(const std::shared_ptr<Pending>& pending, bool ok, json&& value) {
    // `reply` is read and cleared on the UI thread, so two threads answering the same call cannot
    // race: the second answer finds it empty.
    if (std::this_thread::get_id() == pending->ui_thread) {
      if (*pending->core) (*pending->core)->answer(*pending, ok, std::move(value));
      return;
    }
    // The task holds the shared pointer, which keeps the call alive until the UI thread gets to
    // it.
    pending->post([pending, ok, value = std::move(value)]() mutable {
      if (*pending->core) (*pending->core)->answer(*pending, ok, std::move(value));
    });
  }
};

Core::Core(Config config, Transport& transport, CommandFn on_command, PostFn post)
    : config_(std::move(config)),
      transport_(transport),
      on_command_(std::move(on_command)),
      post_(std::move(post)),
      ui_thread_(std::this_thread::get_id()),
      parked_(config_.parked_limit),
      self_(std::make_shared<Core*>(this)) {}

// Tasks still queued, and calls released while the members are destroyed, see the null and do
// nothing.
Core::~Core() { *self_ = nullptr; }

Core::WindowState* Core::find(WindowId window) {
  auto found = windows_.find(window);
  return found == windows_.end() ? nullptr : &found->second;
}

// Opening the same window id again replaces its state, including the key and any held events.
void Core::window_opened(WindowId window, std::string label) {
  std::uint8_t key[32];
  platform::secure_random(key, sizeof key);
  WindowState state;
  state.label = std::move(label);
  // 32 bytes make 44 base64 characters with one `=` at the end, so the key is 43 characters long.
  state.asset_key = base64url_encode(std::string_view(reinterpret_cast<const char*>(key), sizeof key));
  while (state.asset_key.ends_with('=')) state.asset_key.pop_back();  // a path segment: no padding
  windows_[window] = std::move(state);
}

void Core::window_closed(WindowId window) {
  windows_.erase(window);
  // Parked answers are kept apart from the window's state and need dropping on their own.
  parked_.drop(window);
}

std::optional<PageOrigin> Core::page_origin(WindowId window) {
  auto url = transport_.page_url(window);
  return url ? transport_.origin_of(*url) : std::nullopt;
}

void Core::page_committed(WindowId window) {
  if (WindowState* state = find(window)) {
    ++state->page;
    // Asked only for a remote page: the answer takes a lock.
    auto page = page_origin(window);
    state->came_trusted = page && page->scheme != config_.rule.own_scheme && remote_trusted();
  }
  parked_.drop(window);
}

bool Core::remote_trusted() const { return config_.remote_trusted && config_.remote_trusted(); }

bool Core::admits(WindowId window, const std::optional<PageOrigin>& claimed, bool claim_required) {
  WindowState* state = find(window);
  if (!state) return false;
  auto page = page_origin(window);
  return request_admitted(config_.rule, state->label, page, claimed, claim_required, state->came_trusted);
}

const std::string& Core::asset_key(WindowId window) {
  static const std::string none;
  WindowState* state = find(window);
  // An unknown window yields an empty string, since the function returns a reference and needs
  // something lasting to refer to.
  return state ? state->asset_key : none;
}

std::string Core::bridge_script(WindowId window, std::string_view source) {
  const PageOrigin& remote = config_.rule.remote;
  std::string origin = remote.scheme + "://" + remote.host;
  if (remote.port >= 0) origin += ":" + std::to_string(remote.port);
  json settings = {{"own", config_.rule.own_scheme + ":"},
                   {"remote", origin},
                   {"assetKey", asset_key(window)},
                   {"denied", config_.denied_permissions}};
  static constexpr std::string_view kPlaceholder = "__QUARVEL_CONFIG__";
  std::string script(source);
  if (size_t at = script.find(kPlaceholder); at != std::string::npos) {
    script.replace(at, kPlaceholder.size(), settings.dump());
  }
  return script;
}

bool Core::admits_asset(WindowId window, std::string_view key, const std::optional<PageOrigin>& claimed) {
  WindowState* state = find(window);
  // The length check comes first because the loop indexes both strings by the same position.
  if (!state || key.size() != state->asset_key.size()) return false;
  // Compared in full whatever the first difference, so that timing tells
  // nothing about the key.
  unsigned char differences = 0;
  for (size_t i = 0; i < key.size(); ++i) differences |= key[i] ^ state->asset_key[i];
  // A matching key is not enough: the page now in the window must be admitted as well.
  return differences == 0 && admits(window, claimed);
}

Navigation Core::decide(WindowId window, NavigationStage stage, const std::string& url,
                        bool user_click) {
  WindowState* state = find(window);
  if (!state) return Navigation::Refuse;
  NavigationRequest request{stage, state->label, url, transport_.origin_of(url), user_click};
  bool trusted = request.target && request.target->scheme != config_.rule.own_scheme && remote_trusted();
  return navigation_decision(config_.rule, config_.open_pattern, request, trusted);
}

Navigation Core::navigate(WindowId window, NavigationStage stage, const std::string& url,
                          bool user_click) {
  Navigation decision = decide(window, stage, url, user_click);
  WindowState* state = find(window);
  if (decision == Navigation::Refuse && state) trace(state->label + ": refused to go to " + url);
  if (decision == Navigation::OpenOutside) {
    transport_.open_with_default_handler(url, [](BuiltinAnswer) {});
  }
  return decision;
}

void Core::emit(const std::string& source, const std::string& target, const std::string& event,
                const json& payload) {
  for (auto& [id, state] : windows_) {
    if (!target.empty() && state.label != target) continue;
    if (!admits(id)) continue;
    transport_.deliver_event(id, event, event_script(event, payload, source, state.label));
  }
}

void Core::handle_message(WindowId window, std::string_view message, ReplyFn reply) {
  WindowState* state = find(window);
  // Created before any check, so every way out below settles the call. The page number is taken
  // now, at the time of the call.
  auto pending = std::make_shared<Pending>(window, state ? state->page : 0, std::move(reply), *this);
  if (!state) {
    // No page to answer: settle the call as the web view still holds it.
    send(*pending, text_reply(false, "the window is gone"));
    return;
  }
  auto envelope = open_envelope(message);
  if (!envelope) return answer(*pending, false, envelope.error());
  // The page must still be the one that made the call, and be admitted.
  if (!admits(window, transport_.origin_of(envelope->sender), true)) {
    trace(state->label + ": refused a call from " + transport_.page_url(window).value_or("?"));
    return answer(*pending, false, "not allowed");
  }
  auto request = parse_request(envelope->request);
  if (!request) return answer(*pending, false, request.error());
  // Whatever a handler throws (no memory for a large answer, say) rejects
  // this call alone; an answer already given stands.
  const std::string called = called_name(*request);
  try {
    dispatch(window, state->label, std::move(*request), pending);
  } catch (const std::exception& error) {
    trace(called + " threw: " + error.what());
    answer(*pending, false, called + " failed: " + error.what());
  } catch (...) {
    answer(*pending, false, called + " failed");
  }
}

void Core::dispatch(WindowId window, const std::string& label, Request&& request,
                    std::shared_ptr<Pending> pending) {
  if (auto* invoke = std::get_if<InvokeRequest>(&request)) {
    Invocation invocation;
    invocation.command = std::move(invoke->command);
    invocation.args = std::move(invoke->args);
    invocation.window_label = label;
    invocation.page_url = transport_.page_url(window).value_or("");
    invocation.responder = Responder([pending](bool ok, json&& value) {
      Pending::settle(pending, ok, std::move(value));
    });
    if (!on_command_) return invocation.responder.reject(command_not_found(invocation.command));
    return on_command_(std::move(invocation));
  }
  if (auto* emitted = std::get_if<EmitRequest>(&request)) {
    emit(label, emitted->target, emitted->event, emitted->payload);
    return answer(*pending, true, nullptr);
  }
  if (auto* take = std::get_if<TakeRequest>(&request)) {
    auto part = parked_.take(window, take->token, take->index);
    if (!part) return answer(*pending, false, "the answer is no longer available");
    return send(*pending, std::move(*part));
  }
  auto& builtin = std::get<BuiltinRequest>(request);
  auto later = [pending](BuiltinAnswer result) {
    Pending::settle(pending, result.ok, std::move(result.value));
  };
  if (builtin.group == "fs") {
    // A whole file can take seconds: off the UI thread, answered from there.
    return base::run_job(config_.file_work, [later, op = builtin.op, args = std::move(builtin.args)] {
      try {
        later(run_fs(op, args));
      } catch (const std::exception& error) {
        later(failed("fs." + op + " failed: " + error.what()));
      }
    });
  }
  auto outcome = run_builtin(config_.app, config_.open_pattern, builtin.group, builtin.op, builtin.args);
  if (auto* dialog = std::get_if<FileDialogRequest>(&outcome)) {
    return transport_.show_file_dialog(window, *dialog, later);
  }
  if (auto* open = std::get_if<OpenRequest>(&outcome)) {
    return transport_.open_with_default_handler(open->text, later);
  }
  auto& result = std::get<BuiltinAnswer>(outcome);
  answer(*pending, result.ok, std::move(result.value));
}

void Core::answer(Pending& pending, bool ok, json&& value) {
  if (!pending.reply) return;
  WindowState* state = find(pending.window);
  if (!state || state->page != pending.page) {
    // Late: the page that asked has gone.
    pending.reply = nullptr;
    return;
  }
  std::string reply;
  try {
    if (!value.is_string()) {
      reply = json_reply(ok, value);
    } else if (auto& text = value.get_ref<std::string&>(); !ok) {
      reply = text_reply(false, text);
    } else if (text.size() <= kPartBytes) {
      reply = text_result_reply(text);
    } else {
      auto parked = parked_.park(pending.window, std::move(text));
      reply = parked ? std::move(*parked) : text_reply(false, parked.error());
    }
  } catch (const std::exception& error) {
    // No memory for a copy of a large answer, say: the call still settles.
    reply = text_reply(false, std::string("the answer could not be sent: ") + error.what());
  }
  send(pending, std::move(reply));
}

void Core::send(Pending& pending, std::string&& text) {
  // Emptied before the call, so the request already counts as settled if the reply function leads
  // back here. The explicit null is needed because a moved-from std::function has no specified
  // state.
  ReplyFn reply = std::move(pending.reply);
  pending.reply = nullptr;
  if (reply) reply(std::move(text));
}

}  // namespace quarvel::shell::bridge
