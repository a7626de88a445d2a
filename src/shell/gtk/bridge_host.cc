#include <memory>
#include <string_view>

#include "platform/random.h"
#include "shell/content_policy.h"
#include "shell/gtk/builtin_ui.h"
#include "shell/gtk/builtins.h"
#include "shell/gtk/gtk_shell.h"

namespace quarvel::shell {
std::string_view bridge_script();  // generated from bridge.js
}

namespace quarvel::shell::gtk {
namespace {

using nlohmann::json;

// The world that holds the message channel; page scripts never run in it.
constexpr const char* kBridgeWorld = "quarvel";
constexpr const char* kChannel = "quarvel";

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Settles a page's call exactly once: an answer never given by the native
// side rejects the call rather than leaving it pending.
//
// The courier receives one string: "1" for a result or "0" for an error,
// then the form and the body: "t" and a text, "j" and JSON, or "p" and
// "<token>:<number of parts>" for a large text that waits to be taken in
// parts (each then comes as "1t" and the part). Large texts are parked
// rather than sent whole: the script engines then never hold more than a
// few parts beside the text.
class Reply {
 public:
  Reply(GtkShell& shell, std::uint64_t window, JSCContext* context, WebKitScriptMessageReply* reply)
      : shell_(shell),
        window_(window),
        context_(JSC_CONTEXT(g_object_ref(context))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  ~Reply() {
    if (reply_) send(false, "the call was not answered");
    g_object_unref(context_);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void send(bool ok, json&& value) {
    if (!reply_) return;
    std::string answer = ok ? "1" : "0";
    if (value.is_string() && ok && value.get_ref<const std::string&>().size() > GtkShell::kPartBytes) {
      answer += "p" + shell_.park_result(window_, std::move(value.get_ref<std::string&>()));
    } else if (value.is_string()) {
      answer += "t" + value.get_ref<const std::string&>();
    } else {
      answer += "j" + dump(value);
    }
    send_text(answer);
  }
  void send(bool ok, const char* text) { send(ok, json(text)); }
  // One part of a parked text.
  void send_part(std::string_view part) {
    std::string text;
    text.reserve(2 + part.size());
    text += "1t";
    text += part;
    send_text(text);
  }

 private:
  void send_text(const std::string& text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    // From bytes: a NUL inside the text must not cut it short.
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* answer = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
  }

  GtkShell& shell_;
  std::uint64_t window_;
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
};

struct ChannelData {
  GtkShell* shell;
  std::uint64_t id;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* channel = static_cast<ChannelData*>(data);
  WindowRecord* record = channel->shell->find(channel->id);
  auto answer = std::make_shared<Reply>(*channel->shell, channel->id, jsc_value_get_context(value), reply);
  if (!record) {
    answer->send(false, "the window is gone");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    answer->send(false, "malformed bridge message");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  channel->shell->handle_page_message(*record, text, std::move(answer));
  g_free(text);
  return TRUE;
}

// Notifications are refused: the page's own Notification API included.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

std::optional<PageOrigin> origin_of(const char* uri) {
  if (!uri) return std::nullopt;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  PageOrigin origin;
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
  origin.scheme = scheme;
  g_free(scheme);
  if (const char* host = g_uri_get_host(parsed)) {
    gchar* lower = g_ascii_strdown(host, -1);
    origin.host = lower;
    g_free(lower);
  }
  origin.port = g_uri_get_port(parsed);
  g_uri_unref(parsed);
  return origin;
}

WebKitUserContentManager* make_content_manager(GtkShell& shell, WindowRecord& record) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const RemoteAccess& remote = shell.settings().remote_access;
  std::string own = std::string(GtkShell::kScheme) + "://*/*";
  // These patterns match the host on any port.
  std::string http = "http://" + remote.host + "/*", https = "https://" + remote.host + "/*";
  std::vector<const gchar*> allow = {own.c_str()};
  // The script is withheld from pages the rule refuses; the native side
  // checks every call again regardless.
  if (record.description.label == remote.window) {
    allow.push_back(http.c_str());
    allow.push_back(https.c_str());
  }
  allow.push_back(nullptr);
  std::string source(bridge_script());
  // The courier first, so that it is usually listening before the page's
  // first call (which otherwise waits for it).
  WebKitUserScript* courier = webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, allow.data(), nullptr);
  WebKitUserScript* page = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow.data(), nullptr);
  webkit_user_content_manager_add_script(manager, courier);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_script_unref(courier);
  webkit_user_script_unref(page);

  // Only the isolated world gets the channel: no frame of the page, of
  // whatever origin, can post to it directly.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel,
                                                                         kBridgeWorld);
  std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message),
                        new ChannelData{&shell, record.id},
                        [](gpointer data, GClosure*) { delete static_cast<ChannelData*>(data); },
                        GConnectFlags(0));
  return manager;
}

void attach_bridge(GtkShell& shell, WindowRecord& record) {
  g_object_set_data(G_OBJECT(record.view), "quarvel-window-id", GSIZE_TO_POINTER(record.id));
  g_signal_connect(record.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  // Answers parked for a page that has gone will never be fetched.
  g_signal_connect(record.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* shell = static_cast<GtkShell*>(data);
                     if (WindowRecord* record = shell->record_of(view)) shell->drop_results(record->id);
                   }),
                   &shell);
  g_signal_connect(record.view, "destroy", G_CALLBACK(+[](GtkWidget* view, gpointer data) {
                     static_cast<GtkShell*>(data)->drop_results(GPOINTER_TO_SIZE(
                         g_object_get_data(G_OBJECT(view), "quarvel-window-id")));
                   }),
                   &shell);
}

std::string GtkShell::park_result(std::uint64_t window, std::string text) {
  std::uint8_t random[24];
  platform::secure_random(random, sizeof random);
  gchar* encoded = g_base64_encode(random, sizeof random);
  std::string token(encoded);
  g_free(encoded);
  for (char& c : token) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  size_t parts = (text.size() + kPartBytes - 1) / kPartBytes;
  parked_[token] = {window, std::move(text), std::vector<bool>(parts), parts};
  return token + ":" + std::to_string(parts);
}

namespace {

// Where part `index` starts: at its share of the bytes, moved on to the
// start of a character, so that each part is valid UTF-8 on its own.
size_t part_start(const std::string& text, size_t index) {
  size_t at = std::min(text.size(), index * GtkShell::kPartBytes);
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

}  // namespace

bool GtkShell::take_part(std::uint64_t window, const std::string& token, size_t index,
                         const std::function<void(std::string_view part)>& take) {
  auto found = parked_.find(token);
  if (found == parked_.end() || found->second.window != window) return false;
  ParkedResult& parked = found->second;
  if (index >= parked.taken.size() || parked.taken[index]) return false;
  size_t begin = part_start(parked.text, index), end = part_start(parked.text, index + 1);
  take(std::string_view(parked.text).substr(begin, end - begin));
  parked.taken[index] = true;
  if (--parked.left == 0) parked_.erase(found);
  return true;
}

void GtkShell::drop_results(std::uint64_t window) {
  std::erase_if(parked_, [window](const auto& entry) { return entry.second.window == window; });
}

WindowRecord* GtkShell::record_of(WebKitWebView* view) {
  return find(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(view), "quarvel-window-id")));
}

AccessRule GtkShell::access_rule() const {
  return {kScheme, settings_.remote_access.host, settings_.remote_access.window};
}

bool GtkShell::admits(WindowRecord& record, const char* uri) {
  const char* page = uri ? uri : webkit_web_view_get_uri(record.view);
  return request_admitted(access_rule(), record.description.label, origin_of(page), std::nullopt,
                          false);
}

void GtkShell::handle_page_message(WindowRecord& record, std::string_view text,
                                   std::shared_ptr<void> reply_handle) {
  auto reply = std::static_pointer_cast<Reply>(reply_handle);
  // "<sender URL>\n<request JSON>", from the courier in the top frame.
  size_t cut = text.find('\n');
  if (cut == std::string_view::npos) {
    reply->send(false, "malformed bridge message");
    return;
  }
  std::string sender(text.substr(0, cut));
  // The page must still be the one that made the call, and be admitted.
  const char* current = webkit_web_view_get_uri(record.view);
  if (!request_admitted(access_rule(), record.description.label, origin_of(current),
                        origin_of(sender.c_str()), true)) {
    trace(record.description.label + ": refused a call from " + (current ? current : "?"));
    reply->send(false, "not allowed");
    return;
  }
  json message = json::parse(text.begin() + cut + 1, text.end(), nullptr, false);
  if (!message.is_object()) {
    reply->send(false, "malformed bridge message");
    return;
  }

  auto field = [&message](const char* key) -> const std::string* {
    auto found = message.find(key);
    return found != message.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                        : nullptr;
  };
  const std::string* kind = field("kind");
  if (kind && *kind == "invoke" && field("command")) {
    Invocation invocation;
    invocation.command = *field("command");
    auto args = message.find("args");
    invocation.args = args != message.end() ? std::move(*args) : json::object();
    invocation.window_label = record.description.label;
    invocation.page_url = current ? current : "";
    auto core = core_;
    invocation.responder = Responder([core, reply](bool ok, json&& value) {
      if (core->on_ui_thread()) {
        reply->send(ok, std::move(value));
      } else {
        post_to(core, [reply, ok, value = std::move(value)]() mutable {
          reply->send(ok, std::move(value));
        });
      }
    });
    if (handlers_.on_command) {
      handlers_.on_command(*this, std::move(invocation));
    } else {
      invocation.responder.reject("command " + invocation.command + " not found");
    }
    return;
  }
  if (kind && *kind == "emit" && field("event")) {
    const std::string* target = field("target");
    static const json no_payload;
    auto payload = message.find("payload");
    emit_event(record.description.label, target ? *target : "", *field("event"),
               payload != message.end() ? *payload : no_payload);
    reply->send(true, json());
    return;
  }
  if (kind && *kind == "builtin" && field("group") && field("op")) {
    const std::string& group = *field("group");
    const std::string& op = *field("op");
    static const json no_args = json::object();
    auto found = message.find("args");
    const json& args = found != message.end() ? *found : no_args;
    auto answer = [reply](const BuiltinAnswer& answer) { reply->send(answer.ok, json(answer.value)); };
    if (auto plain = run_plain_builtin(settings_, group, op, args)) {
      reply->send(plain->ok, std::move(plain->value));
    } else if (group == "dialog") {
      show_file_dialog(GTK_WINDOW(record.window), op, args, answer);
    } else {
      open_with_default_handler(settings_.open_pattern, args, answer);
    }
    return;
  }
  // The next part of a large answer.
  if (kind && *kind == "take" && field("token")) {
    auto index = message.find("index");
    bool taken = index != message.end() && index->is_number_unsigned() &&
                 take_part(record.id, *field("token"), index->get<size_t>(),
                           [&](std::string_view part) { reply->send_part(part); });
    if (!taken) reply->send(false, "the answer is no longer available");
    return;
  }
  reply->send(false, "unknown bridge request");
}

void GtkShell::emit_event(const std::string& source, const std::string& target,
                          const std::string& event, const json& payload) {
  for (auto& [id, record] : windows_) {
    if (record->closing) continue;
    if (!target.empty() && record->description.label != target) continue;
    if (!admits(*record)) continue;
    std::string script = "window.__QUARVEL__&&window.__QUARVEL__.__dispatch(" + dump(event) + "," +
                         dump(payload) + "," + dump(source) + "," +
                         dump(record->description.label) + ")";
    if (!record->first_load_done) {
      record->held_events.push_back(std::move(script));
      continue;
    }
    webkit_web_view_evaluate_javascript(record->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void GtkShell::first_load_finished(WindowRecord& record) {
  record.first_load_done = true;
  std::vector<std::string> held = std::move(record.held_events);
  record.held_events.clear();
  // The page may have moved on to one the bridge does not admit.
  if (!admits(record)) return;
  for (const auto& script : held) {
    webkit_web_view_evaluate_javascript(record.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace quarvel::shell::gtk
