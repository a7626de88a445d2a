#include "shell/gtk/bridge_transport.h"

#include <string>
#include <vector>

#include "shell/gtk/desktop.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/origin.h"
#include "shell/trace.h"

namespace quarvel::shell {
std::string_view bridge_script();  // generated from bridge.js
}

namespace quarvel::shell::gtk {
namespace {

constexpr const char* kChannel = "quarvel";

// The web view's handle on one pending call, released on the UI thread.
struct ScriptReply {
  JSCContext* context;
  WebKitScriptMessageReply* reply;
  ScriptReply(JSCContext* context, WebKitScriptMessageReply* reply)
      : context(JSC_CONTEXT(g_object_ref(context))), reply(webkit_script_message_reply_ref(reply)) {}
  ~ScriptReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void send(const std::string& text) {
    // From bytes: a NUL inside the text must not cut it short.
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

struct Channel {
  GtkShell* shell;
  std::uint64_t window;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  auto held = std::make_shared<ScriptReply>(jsc_value_get_context(value), reply);
  bridge::ReplyFn send = [held](std::string&& text) { held->send(text); };
  if (!jsc_value_is_string(value)) {
    send(bridge::text_reply(false, bridge::kMalformed));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  channel->shell->bridge().handle_message(channel->window, text, std::move(send));
  g_free(text);
  return TRUE;
}

// Notifications are refused: the page's own Notification API included.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  WindowRecord* record = shell.windows().find(view);
  if (!record) return;
  if (event == WEBKIT_LOAD_COMMITTED) shell.bridge().page_committed(record->id);
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  trace(record->description.label + ": loaded " + (uri ? uri : ""));
  shell.bridge().page_loaded(record->id);
}

}  // namespace

WebKitUserContentManager* BridgeTransport::content_manager(const WindowRecord& record) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const RemoteAccess& remote = shell_.settings().remote_access;
  std::string own = std::string(GtkShell::kScheme) + "://*/*";
  // These patterns match the host on any port.
  std::string http = "http://" + remote.host + "/*", https = "https://" + remote.host + "/*";
  std::vector<const gchar*> allow = {own.c_str()};
  // The script is withheld from pages the rule refuses; the core checks
  // every call again regardless.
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
      kShellWorld, allow.data(), nullptr);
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
                                                                         kShellWorld);
  std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message),
                        new Channel{&shell_, record.id},
                        [](gpointer data, GClosure*) { delete static_cast<Channel*>(data); },
                        GConnectFlags(0));
  return manager;
}

void BridgeTransport::attach(WindowRecord& record) {
  g_signal_connect(record.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(record.view, "load-changed", G_CALLBACK(on_load_changed), &shell_);
}

std::optional<std::string> BridgeTransport::page_url(bridge::WindowId window) {
  WindowRecord* record = shell_.windows().find(window);
  const char* uri = record && record->view ? webkit_web_view_get_uri(record->view) : nullptr;
  if (!uri) return std::nullopt;
  return std::string(uri);
}

std::optional<PageOrigin> BridgeTransport::origin_of(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  return gtk::origin_of(std::string(url).c_str());
}

void BridgeTransport::run_script(bridge::WindowId window, const std::string& script) {
  WindowRecord* record = shell_.windows().find(window);
  if (!record || !record->view) return;
  webkit_web_view_evaluate_javascript(record->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void BridgeTransport::show_file_dialog(bridge::WindowId window, const bridge::FileDialogRequest& request,
                                       bridge::BuiltinAnswerFn answer) {
  WindowRecord* record = shell_.windows().find(window);
  show_file_chooser(record ? GTK_WINDOW(record->window) : nullptr, request, std::move(answer));
}

void BridgeTransport::open_with_default_handler(const std::string& text, bridge::BuiltinAnswerFn answer) {
  open_uri(text, std::move(answer));
}

}  // namespace quarvel::shell::gtk
