#include "shell/gtk/bridge_transport.h"

#include <string>
#include <vector>

#include "shell/gtk/desktop.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/origin.h"
#include "shell/gtk/window_handle.h"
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

// Where the window's documents may go: decided by the core, at the start of
// a navigation (which may be a frame's: WebKit does not say) and again on
// the top frame's response, after any redirect.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  WindowRecord* record = shell.windows().find(view);
  const char* uri = nullptr;
  bool click = false;
  NavigationStage stage = NavigationStage::Action;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    stage = NavigationStage::TopDocument;
    uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
  } else {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) stage = NavigationStage::NewWindow;
    uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            webkit_navigation_action_is_user_gesture(action);
  }
  if (record && shell.bridge().navigate(record->id, stage, uri ? uri : "", click) == Navigation::Allow) {
    return FALSE;  // WebKit's own handling
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A top-frame load that failed on its way somewhere the window may not go
// (nobody listens there, say): the page stays, without WebKit's error page
// in its place.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  WindowRecord* record = shell.windows().find(view);
  if (!record || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  return shell.bridge().navigate(record->id, NavigationStage::TopDocument, uri ? uri : "", false) !=
         Navigation::Allow;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  WindowRecord* record = shell.windows().find(view);
  if (!record) return;
  if (event == WEBKIT_LOAD_COMMITTED) shell.bridge().page_committed(record->id);
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) release_held_scripts(*record);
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
  // WebKit's patterns cannot name a port: the script itself leaves pages of
  // other ports alone, and the core checks every call again regardless.
  std::string remote_pages = remote.origin.scheme + "://" + remote.origin.host + "/*";
  std::vector<const gchar*> allow = {own.c_str()};
  if (record.description.label == remote.window) allow.push_back(remote_pages.c_str());
  allow.push_back(nullptr);
  std::string source = shell_.bridge().bridge_script(record.id, bridge_script());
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
  g_signal_connect(record.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell_);
  g_signal_connect(record.view, "load-failed", G_CALLBACK(on_load_failed), &shell_);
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
