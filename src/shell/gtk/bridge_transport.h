#pragma once

// The page bridge's transport on WebKitGTK: the bridge script in each view,
// its message channel into the portable core, replies back, scripts run,
// and the desktop's dialogs.

#include <webkit2/webkit2.h>

#include "shell/bridge/core.h"

namespace quarvel::shell::gtk {

class GtkShell;
struct WindowRecord;

// The isolated world of the shell's own scripts in every page (the bridge's
// channel, the first-paint watch); page scripts never run in it.
inline constexpr const char* kShellWorld = "quarvel";

class BridgeTransport : public bridge::Transport {
 public:
  explicit BridgeTransport(GtkShell& shell) : shell_(shell) {}

  // The bridge script and its channel for a new view of `record`; the
  // caller owns the returned reference.
  WebKitUserContentManager* content_manager(const WindowRecord& record);
  // The view's page changes and permission requests, into the core.
  void attach(WindowRecord& record);

  std::optional<std::string> page_url(bridge::WindowId window) override;
  std::optional<PageOrigin> origin_of(std::string_view url) override;
  void run_script(bridge::WindowId window, const std::string& script) override;
  void show_file_dialog(bridge::WindowId window, const bridge::FileDialogRequest& request,
                        bridge::BuiltinAnswerFn answer) override;
  void open_with_default_handler(const std::string& text, bridge::BuiltinAnswerFn answer) override;

 private:
  GtkShell& shell_;
};

}  // namespace quarvel::shell::gtk
