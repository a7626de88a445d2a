#include <memory>
#include <string_view>

#include "shell/content_policy.h"
#include "shell/gtk/gtk_shell.h"

namespace quarvel::shell {
std::string_view bridge_script();  // generated from bridge.js
}

namespace quarvel::shell::gtk {
namespace {

using nlohmann::json;

struct Origin {
  std::string scheme, host;
  int port = -1;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const char* uri) {
  if (!uri) return std::nullopt;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  Origin origin;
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

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Settles a page's call exactly once: an answer never given by the native
// side rejects the call rather than leaving it pending.
class Reply {
 public:
  Reply(JSCContext* context, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(context))), reply_(webkit_script_message_reply_ref(reply)) {}
  ~Reply() {
    if (reply_) send(false, "the call was not answered");
    g_object_unref(context_);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void send(bool ok, const json& value) {
    if (!reply_) return;
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    std::string text = dump(json{{"ok", ok}, {"value", value}});
    JSCValue* answer = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
  }

 private:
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
  std::string message;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message = text;
    g_free(text);
  }
  if (!record) {
    webkit_script_message_reply_return_error_message(reply, "the window is gone");
    return TRUE;
  }
  channel->shell->handle_page_message(*record, message, jsc_value_get_context(value), reply);
  return TRUE;
}

}  // namespace

WebKitUserContentManager* make_content_manager(GtkShell& shell, WindowRecord& record) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const RemoteAccess& remote = shell.settings().remote_access;
  std::string own = std::string(GtkShell::kScheme) + "://*/*";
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
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow.data(), nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "quarvel", nullptr);
  g_signal_connect_data(manager, "script-message-with-reply-received::quarvel", G_CALLBACK(on_message),
                        new ChannelData{&shell, record.id},
                        [](gpointer data, GClosure*) { delete static_cast<ChannelData*>(data); },
                        GConnectFlags(0));
  return manager;
}

bool GtkShell::admits(WindowRecord& record, const char* uri) {
  auto origin = origin_of(uri ? uri : webkit_web_view_get_uri(record.view));
  if (!origin) return false;
  return bridge_admits(origin->scheme, origin->host, record.description.label, kScheme,
                       settings_.remote_access.host, settings_.remote_access.window);
}

void GtkShell::handle_page_message(WindowRecord& record, const std::string& text,
                                   JSCContext* context, WebKitScriptMessageReply* webkit_reply) {
  auto reply = std::make_shared<Reply>(context, webkit_reply);
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) {
    reply->send(false, "malformed bridge message");
    return;
  }
  // The page must still be the one that made the call, and be admitted.
  const char* current = webkit_web_view_get_uri(record.view);
  auto claimed = message.contains("url") && message["url"].is_string()
                     ? origin_of(message["url"].get_ref<const std::string&>().c_str())
                     : std::nullopt;
  if (!claimed || claimed != origin_of(current) || !admits(record, current)) {
    trace(record.description.label + ": refused a call from " + (current ? current : "?"));
    reply->send(false, "not allowed");
    return;
  }

  std::string kind = message.value("kind", "");
  if (kind == "invoke" && message.contains("command") && message["command"].is_string()) {
    Invocation invocation;
    invocation.command = message["command"];
    invocation.args = message.contains("args") ? message["args"] : json::object();
    invocation.window_label = record.description.label;
    invocation.page_url = current ? current : "";
    auto core = core_;
    invocation.responder = Responder([core, reply](bool ok, const json& value) {
      if (core->on_ui_thread()) {
        reply->send(ok, value);
      } else {
        post_to(core, [reply, ok, value] { reply->send(ok, value); });
      }
    });
    if (handlers_.on_command) {
      handlers_.on_command(*this, std::move(invocation));
    } else {
      invocation.responder.reject("command " + invocation.command + " not found");
    }
    return;
  }
  if (kind == "emit" && message.contains("event") && message["event"].is_string()) {
    std::string target = message.contains("target") && message["target"].is_string()
                             ? message["target"].get<std::string>()
                             : "";
    emit_event(record.description.label, target, message["event"],
               message.contains("payload") ? message["payload"] : json());
    reply->send(true, nullptr);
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
    webkit_web_view_evaluate_javascript(record->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace quarvel::shell::gtk
