/*
 * Builds the content manager of a window's web view: the scripts WebKit injects at document start
 * and the channels on which their messages come back. make_content gives each channel's signal a
 * Channel with the backend and the window id, so a callback knows which window spoke. Messages go
 * on to reports(); only the bridge channel answers, through a ScriptReply that can outlive the
 * signal. Separately, the content filter for remote loads compiles asynchronously, and a window's
 * need for it is remembered until it exists.
 */
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "shell/gtk/gtk_native.h"

namespace quarvel::shell {
std::string_view bridge_script();       // generated from bridge.js
std::string_view first_paint_script();  // generated from first_paint.js
std::string_view keys_script();         // generated from keys.js
}

namespace quarvel::shell::gtk {
namespace {

// Each name serves twice, to register the handler and as the detail of the signal connected to it.
// The two must agree, or messages arrive with no callback to take them.
constexpr const char* kChannel = "quarvel";
constexpr const char* kFrameChannel = "quarvel-frame";
constexpr const char* kKeysChannel = "quarvel-keys";

// The web view's handle on one pending call, released on the UI thread.
struct ScriptReply {
  // Both are references of our own: the signal only lends its arguments, while the answer may come
  // after on_message has returned.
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

// Allocated once per connected signal and freed by the closure's destroy notify, so it lives
// exactly as long as its handler.
struct Channel {
  GtkNative* native;
  WindowId window;
};

void connect_channel(WebKitUserContentManager* manager, const std::string& signal, GCallback callback,
                     GtkNative& native, WindowId id) {
  g_signal_connect_data(manager, signal.c_str(), callback, new Channel{&native, id},
                        [](gpointer data, GClosure*) { delete static_cast<Channel*>(data); }, GConnectFlags(0));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  // Shared, because the reply function is a copyable lambda: the references go when its last copy
  // does.
  auto held = std::make_shared<ScriptReply>(jsc_value_get_context(value), reply);
  bridge::ReplyFn send = [held](std::string&& text) { held->send(text); };
  if (!jsc_value_is_string(value)) {
    // A value that is not a string is still reported, as nullopt and with the reply function, so
    // that the runtime can answer the waiting call. TRUE tells WebKit that the reply is taken care
    // of, now or later.
    channel->native->reports().bridge_message(channel->window, std::nullopt, std::move(send));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  channel->native->reports().bridge_message(channel->window, std::string_view(text), std::move(send));
  g_free(text);
  return TRUE;
}

// A text from the shell's own scripts: a paint report or a key's.
template <void (runtime::Reports::*report)(WindowId, std::string_view)>
void on_shell_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  // The report is a template argument, not a captured value, so each instantiation is a plain
  // function that can serve as a GCallback. There is no reply on these channels, and a value that
  // is not a string is dropped.
  auto* channel = static_cast<Channel*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  (channel->native->reports().*report)(channel->window, text);
  g_free(text);
}

void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world,
                const gchar* const* allow,
                WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME) {
  // A null `world` puts the script in the page's own world, and a null `allow` puts it in pages of
  // any address. The manager takes its own reference, so ours is dropped after adding.
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               world, allow, nullptr)
            : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow,
                                     nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

// The generated text as it stands. What make_content injects is setup.bridge_script, which the
// runtime supplies.
std::string_view GtkNative::bridge_source() const { return bridge_script(); }

void GtkNative::compile_remote_block() {
  filters_ = webkit_user_content_filter_store_new((cache_folder() + "/filters").c_str());
  compiling_ = g_cancellable_new();
  std::string rules = closed_port_rules(settings_.remote_access.origin.port);
  // Copied, since `rules` ends with this function while the store compiles in the background.
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  auto compiled = [](GObject* store, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    auto* filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (!filter) {
      // Cancelled: the backend has gone.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        log_error_line(std::string("cannot block the server's port: ") + error->message);
      }
      return g_error_free(error);
    }
    // `data` is read only from here on: after a cancellation it may point to a backend that no
    // longer exists.
    auto* native = static_cast<GtkNative*>(data);
    native->remote_block_ = filter;
    // Catches up the windows that asked while the filter was compiling; later ones get it directly
    // in block_remote_loads.
    for (auto& [id, window] : native->windows_) {
      if (window->remote_blocked) native->block_remote_loads(id);
    }
  };
  webkit_user_content_filter_store_save(filters_, "remote-closed", source, compiling_, compiled, this);
  g_bytes_unref(source);
}

void GtkNative::block_remote_loads(WindowId id) {
  NativeWindow* window = find(id);
  if (!window || !window->view) return;
  // Set before the filter is checked. A call during compilation leaves the flag and returns, and
  // the compile callback then calls again with remote_block_ set; a call after compilation adds
  // the filter at once. The view must already exist, as without one not even the flag is kept.
  window->remote_blocked = true;
  if (!remote_block_) return;
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(window->view), remote_block_);
}

WebKitUserContentManager* GtkNative::make_content(WindowId id, const runtime::ViewSetup& setup) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string own = std::string(runtime::kOwnScheme) + "://*/*";
  // WebKit's patterns cannot name a port: the script itself leaves pages of
  // other ports alone, and the core checks every call again regardless.
  std::string remote = setup.remote_pages ? setup.remote_pages->scheme + "://" + setup.remote_pages->host + "/*" : "";
  std::vector<const gchar*> allow = {own.c_str()};
  if (setup.remote_pages) allow.push_back(remote.c_str());
  allow.push_back(nullptr);
  // The courier first, so that it is usually listening before the page's
  // first call (which otherwise waits for it).
  add_script(manager, setup.bridge_script, kShellWorld, allow.data());
  // The same source a second time, now in the page's own world, where the page's scripts can reach
  // what it defines.
  add_script(manager, setup.bridge_script, nullptr, allow.data());
  // Only the isolated world gets the channel: no frame of the page, of
  // whatever origin, can post to it directly.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, kShellWorld);
  connect_channel(manager, std::string("script-message-with-reply-received::") + kChannel, G_CALLBACK(on_message),
                  *this, id);

  // No allow list: unlike the bridge, the paint watch also runs in pages outside the two patterns.
  // The copy into a std::string gives WebKit the terminating NUL that a string_view does not
  // promise.
  add_script(manager, std::string(first_paint_script()), kShellWorld, nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kFrameChannel, kShellWorld);
  connect_channel(manager, std::string("script-message-received::") + kFrameChannel,
                  G_CALLBACK(on_shell_message<&runtime::Reports::paint_report>), *this, id);
  // Keys pressed in a frame are the window's too.
  add_script(manager, std::string(keys_script()), kShellWorld, nullptr, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kKeysChannel, kShellWorld);
  connect_channel(manager, std::string("script-message-received::") + kKeysChannel,
                  G_CALLBACK(on_shell_message<&runtime::Reports::page_key>), *this, id);
  // The connected handlers hold their Channels, so the caller's reference is all there is to
  // release.
  return manager;
}

}  // namespace quarvel::shell::gtk
