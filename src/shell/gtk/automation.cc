#include "shell/gtk/automation.h"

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

BackendOptions read_backend_options(const std::vector<std::string>& args) {
  BackendOptions options;
  for (const auto& arg : args) {
    if (arg == "--automation") options.automation = true;
  }
  return options;
}

std::vector<std::string> inspector_variables(const BackendOptions& options) {
  // The HTTP inspector is never wanted: with both set WebKit serves only
  // that one, which the driver cannot use.
  if (options.automation) return {"WEBKIT_INSPECTOR_HTTP_SERVER"};
  return {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};
}

void allow_automation(WebKitWebContext* context, GtkNative& native) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &native);
}

}  // namespace quarvel::shell::gtk
