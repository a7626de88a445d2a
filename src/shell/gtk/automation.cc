// WebDriver automation: WebKit's own driver drives the shell's views through
// the inspector server that it names in WEBKIT_INSPECTOR_SERVER. On only
// when the shell is started with --automation; the choice is made before
// WebKit starts, because a view is an automation view from construction.

#include "base/semver.h"
#include "shell/gtk/gtk_native.h"
#include "shell/trace.h"

namespace quarvel::shell::gtk {
namespace {

// A session drives the window the compiled settings declare first, the
// main window; the splash, while it is open, is a second window of the
// session without being asked for. The shell opens no other window: a
// session's later requests (a driver's "new window") get none.
WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data) {
  auto& native = *static_cast<GtkNative*>(data);
  if (g_object_get_data(G_OBJECT(session), "quarvel-given") || native.settings().windows.empty()) {
    trace("automation: another window asked, none given");
    return nullptr;
  }
  const std::string& label = native.settings().windows.front().label;
  NativeWindow* window = native.labelled(label);
  if (!window || !window->view) return nullptr;
  g_object_set_data(G_OBJECT(session), "quarvel-given", GINT_TO_POINTER(1));
  trace("automation: " + label + " given to the session");
  return window->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const Settings& settings = static_cast<GtkNative*>(data)->settings();
  // The driver matches the client's browserName against this name.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, settings.product_name.c_str());
  // The build refuses a version that is not a semantic one.
  if (auto version = parse_semver(settings.version)) {
    webkit_application_info_set_version(info, version->major, version->minor, version->patch);
  }
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
  trace(std::string("automation: session ") + webkit_automation_session_get_id(session) + " started");
}

}  // namespace

// Each session that the driver starts gets the application's name and
// version, and the main window's view as its browsing context.
void GtkNative::allow_automation() {
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
}

}  // namespace quarvel::shell::gtk
