#pragma once

// What a user can do to the page of the window that shows the server's
// interface, as its web view offers it by default: the keys the shell takes
// (reload, zoom, find, print, history), the zoom's steps, which items of the
// engine's context menu stay, and which powerful features a page is denied.
// Pure rules; the runtime applies them to a window.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/content_policy.h"

namespace quarvel::shell::runtime {

// A keydown as the page saw it: its KeyboardEvent's `key` and `code`, and
// the modifiers held.
struct KeyChord {
  std::string key, code;
  bool ctrl = false, shift = false, alt = false, meta = false;
};

// A page's report of a keydown whose default it did not prevent, as the
// keys script sends it: {"key", "code", "ctrl", "shift", "alt", "meta"}.
// Nothing when it is not one.
std::optional<KeyChord> read_key_report(std::string_view message);

enum class PageAction { Reload, ReloadBypassingCache, ZoomIn, ZoomOut, ZoomReset, Find, Print, Back, Forward };

// The action a chord asks for, if any. Letters and digits are read from
// the key, or from the key's place (`code`) when the layout gives it no
// Latin letter or digit, as for Ctrl+0 on a French keyboard.
std::optional<PageAction> shortcut(const KeyChord& chord);

// The zoom factors, in order, from 25 % to 500 %.
inline constexpr double kZoomFactors[] = {0.25, 1.0 / 3, 0.5,  2.0 / 3, 0.75, 0.8, 0.9, 1.0, 1.1,
                                          1.25, 1.5,     1.75, 2.0,     2.5,  3.0, 4.0, 5.0};
// `steps` factors up (or down, when negative) from `factor`, which need not
// be one of them; the ends hold.
double zoom_step(double factor, int steps);

// The wheel turned with Ctrl held: notches add up (a touchpad's small
// moves too) into whole zoom steps, up for a wheel turned away from the
// user. `notches` is the toolkit's: positive downwards.
struct ZoomWheel {
  double pending = 0;
  int turn(double notches);
};

// An item of the engine's context menu, by what it would do.
enum class MenuItem {
  Separator,
  Back,
  Forward,
  Stop,
  Reload,
  OpenLink,             // in the link's own frame
  OpenLinkInNewWindow,  // the shell makes no new window
  OpenInNewWindow,      // an image, a video, an audio or a frame
  Download,             // a link, an image, a video or an audio, to a file
  Other,                // copying, editing, media controls, spelling, ...
};
enum class MenuFate { Keep, Remove, OpenOutside };

// What the items can do here: the history moves and a reload the shell
// would make, a load to stop, a download the shell would keep, and where a
// click on the link under the pointer goes (Allow: in the window,
// OpenOutside: to the desktop's browser, Refuse: nowhere).
struct MenuFacts {
  bool back = false, forward = false, stop = false, reload = false, download = false;
  Navigation link = Navigation::Refuse;
};
// One fate per item: an item that would do nothing (go where the window may
// not, open a window that is never made, stop no load, save a file the
// shell refuses to save) goes, and an item that opens a link going outside
// opens it in the desktop's browser, as a click on it does. Separators stay
// only between kept items, one at a time.
std::vector<MenuFate> context_menu_fates(const std::vector<MenuItem>& items, const MenuFacts& facts);

// The powerful features the shell grants no page, named as the Permissions
// API names them: notifications, push messages, location, the camera, the
// microphone and the screen. A page is told so however it asks: by a
// request, a permission query or Notification.permission. Other names are
// the engine's.
inline constexpr const char* kDeniedPermissions[] = {"notifications", "push",       "geolocation",
                                                     "camera",        "microphone", "display-capture"};
bool permission_denied(std::string_view name);

}  // namespace quarvel::shell::runtime
