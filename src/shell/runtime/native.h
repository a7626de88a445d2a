#pragma once

// The seam between the portable window runtime and a toolkit. A backend
// implements `Native`, the calls below, and tells the runtime what happens
// through `Reports`; the runtime decides what each report means (what to
// hold, drop, run or lift). Window ids are the runtime's. Everything runs
// on the UI thread unless a call says otherwise.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/bridge/core.h"
#include "shell/content_policy.h"
#include "shell/runtime/page_actions.h"
#include "shell/shell.h"

namespace quarvel::shell::runtime {

using WindowId = std::uint64_t;
// The backend's own, one for each download from its start to its end.
using DownloadId = std::uint64_t;

// The shell's own pages are served under `quarvel://app/`; local files for
// admitted pages under `asset://localhost/`.
inline constexpr const char* kOwnScheme = "quarvel";
inline constexpr const char* kAssetScheme = "asset";

// What a new view carries.
struct ViewSetup {
  // The menu bar above the view; none when null.
  const Menu* menu = nullptr;
  // The bridge script, injected at the start of every top document of the
  // shell's own scheme, and of `remote_pages` (scheme and host, any port:
  // the script checks the port itself) when set.
  std::string bridge_script;
  std::optional<PageOrigin> remote_pages;
};

// A file chooser as a page asked for it (see file_chooser.h).
struct FileChooser {
  enum class Mode { Open, OpenFolder, Save };
  Mode mode = Mode::Open;
  bool multiple = false;
  std::string title;  // empty: the toolkit's own
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // "csv", or "*" for every file; any letter case
  };
  std::vector<Filter> filters;
  std::string folder;  // shown first, when not empty
  std::string name;    // Save: the name proposed
  std::string file;    // Open: the file selected
};

// An embedded page as the own scheme serves it.
struct ServedPage {
  std::string body;
  std::string content_policy;  // the Content-Security-Policy header
};

// A request to the asset scheme, as the web view made it.
struct AssetRequest {
  std::string uri;
  // Split by the toolkit's URL parser, the path still percent-encoded;
  // nothing when the URI does not parse.
  std::optional<std::string> host, path;
  std::optional<std::string> origin;  // its Origin header
};

// How to answer it: `status` 200 serves the regular file at `path` (404,
// or 403 when it may not be read, when it cannot be opened); any other
// status is the answer. `headers` go with the answer, whatever it becomes.
struct AssetAnswer {
  int status = 403;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
};

// How a top-frame load ended without its page.
enum class LoadError {
  Cancelled,     // replaced by another load
  PolicyChange,  // stopped by a navigation decision
  Other,         // no answer, an error status the engine shows, ...
};

class Reports {
 public:
  virtual ~Reports() = default;

  // A view's top-frame loads: started, committed (a new document replaced
  // the page), finished (after a failure too), failed. On a failure, the
  // answer says whether the view keeps the page it shows instead of the
  // engine's error page.
  virtual void load_started(WindowId window) = 0;
  virtual void load_committed(WindowId window) = 0;
  virtual void load_finished(WindowId window) = 0;
  virtual bool load_failed(WindowId window, const std::string& uri, LoadError error) = 0;
  // The view's web process ended (crashed, killed, out of memory); the view
  // shows its last picture and runs nothing until it loads again.
  virtual void web_process_gone(WindowId window) = 0;
  // A message of the first-paint watch (first_paint.js) from the view's page.
  virtual void paint_report(WindowId window, std::string_view message) = 0;
  // The view came on the screen.
  virtual void view_mapped(WindowId window) = 0;

  // Where a view's documents may go: a navigation about to start (in any
  // frame) or the top document's response; refused unless Allow.
  virtual Navigation navigation(WindowId window, NavigationStage stage, const std::string& url,
                                bool user_click) = 0;
  // A message from the bridge script's channel (nothing when it is not a
  // text), answered through `reply` once.
  virtual void bridge_message(WindowId window, std::optional<std::string_view> message,
                              bridge::ReplyFn reply) = 0;
  // The shell's schemes: the embedded page at `path` ("/index.html").
  virtual std::optional<ServedPage> embedded_page(std::string_view path) = 0;
  virtual AssetAnswer asset_request(WindowId window, const AssetRequest& request) = 0;

  // The window's own events. A close request (the user's, a driver's) only
  // asks: the runtime closes the window or not.
  virtual void close_requested(WindowId window) = 0;
  virtual void destroyed(WindowId window) = 0;
  virtual void focus_changed(WindowId window, bool focused) = 0;
  // The page's area and its top-left corner on the screen, in logical
  // pixels, each time the toolkit tells them (the first time included).
  virtual void resized(WindowId window, int width, int height) = 0;
  virtual void moved(WindowId window, int x, int y) = 0;
  // Files dropped from another program onto the page, and where: the place
  // in the page's CSS pixels, from its top-left corner.
  virtual void files_dropped(WindowId window, std::vector<std::string> paths, double x, double y) = 0;
  virtual void menu_item_chosen(WindowId window, const std::string& id) = 0;

  // What the user does to a view's page (see page_actions.h). A keydown
  // that the page let through, its default not prevented, once its own
  // handlers have run: the keys script's report. The wheel turned, in the
  // toolkit's notches (positive downwards), and a mouse's back or forward
  // button: true when the shell takes them, and the page never sees them.
  virtual void page_key(WindowId window, std::string_view report) = 0;
  virtual bool wheel(WindowId window, double notches, bool ctrl) = 0;
  virtual bool history_button(WindowId window, bool forward) = 0;
  // The engine's context menu about to open, with the link under the
  // pointer: one fate per item (none kept: no menu). An item made to open
  // the link outside reports, when chosen, the navigation of a click on
  // that link asking for a new window.
  virtual std::vector<MenuFate> context_menu(WindowId window, const std::vector<MenuItem>& items,
                                             const std::optional<std::string>& link) = 0;
  // Whether a page of the view is denied a powerful feature (its
  // Permissions API name), asked by request or by query.
  virtual bool permission_denied(WindowId window, std::string_view name) = 0;

  // Downloads, however they start (a link, an answer that is an attachment,
  // the engine's own "Download Linked File"): each one is reported here and
  // nowhere else. `window` is the view's that started it, 0 for none. The
  // answer says whether it may go on: refused, the backend cancels it.
  virtual bool download_started(WindowId window, DownloadId download, const std::string& url) = 0;
  // The engine's answer has come: where the engine writes the download, a
  // file the runtime made for it that the engine may replace; nothing, and
  // the backend cancels it.
  virtual std::optional<std::string> download_destination(DownloadId download, const std::string& suggested_name) = 0;
  // The end of every download, after download_failed if it failed (the
  // engine's files for it gone by then); otherwise its destination is whole.
  virtual void download_failed(DownloadId download, const std::string& error) = 0;
  virtual void download_finished(DownloadId download) = 0;

  // The system asks the run to end (a termination signal); `status` is the
  // run's exit status.
  virtual void session_end_requested(int status) = 0;
  // The display is gone: no native call may follow, and the backend ends
  // the process when this returns.
  virtual void display_lost() = 0;
};

class Native {
 public:
  virtual ~Native() = default;

  // The application. `start` opens the display, prepares the web engine
  // (its data folders from the identifier, the two schemes, the
  // application icon) and watches for the end of the session; reports go
  // to `reports` from then on.
  virtual Result<void> start(const Settings& settings, Reports& reports) = 0;
  // The event loop on this thread, until quit().
  virtual void run() = 0;
  virtual void quit() = 0;
  // Any thread, at any time until the backend is gone: runs `work` on the
  // UI thread soon.
  virtual void post(std::function<void()> work) = 0;

  // A top-level window from its description: title, size, decorations,
  // place, the application icon, and its first frame (or plain colour) where
  // the view goes. Not on the screen yet.
  virtual Result<void> open_window(WindowId window, const WindowDescription& description) = 0;
  // The window's web view under its first frame (sharing the first view's
  // web process), with the first-paint watch and `setup`. Not loaded yet.
  virtual void add_view(WindowId window, const ViewSetup& setup) = 0;
  // Loads `url` in the view; the window exists on the display from then,
  // unmapped while hidden.
  virtual void load(WindowId window, const std::string& url) = 0;
  // Whether a load returns at once, the application's first one too. That
  // one starts the web engine's processes, which take their time on their
  // own; an engine that also prepares its graphics on this thread there
  // holds it for tens of milliseconds.
  virtual bool loads_at_once() const = 0;
  // The page-side script of the bridge for this web view (its message
  // channel), its settings still to fill in (see bridge::Core).
  virtual std::string_view bridge_source() const = 0;
  // Runs `script` in the view's page now, without waiting for it.
  virtual void evaluate(WindowId window, const std::string& script) = 0;
  // From now on no load of the view, in any frame and of any kind (a
  // document, a script, a fetch, a WebSocket), reaches the remote origin's
  // port, under any host name; blob: and data: URLs stay. For the view's
  // whole life.
  virtual void block_remote_loads(WindowId window) = 0;
  // The view's URI now; nothing before its first load.
  virtual std::optional<std::string> page_url(WindowId window) = 0;
  virtual bool view_mapped(WindowId window) = 0;

  // Puts a window on the screen as its description says (raised, focused
  // when it takes focus), at once.
  virtual void present(WindowId window) = 0;
  virtual void show(WindowId window) = 0;
  virtual void hide(WindowId window) = 0;
  virtual void focus(WindowId window) = 0;  // the window raised, the view given the keyboard
  virtual void minimize(WindowId window) = 0;
  virtual void maximize(WindowId window) = 0;
  // Destroys the window, reporting destroyed(window) before it returns.
  virtual void destroy(WindowId window) = 0;

  // The first frame's native part: hide it, show the view; fill it with a
  // CSS colour, where it has no picture of its own: false when the colour
  // cannot be shown (unreadable, not opaque). The colour a window's pages
  // told, kept for its next runs (by its label; nothing when none is kept),
  // and keep one (off the UI thread; a failure only costs the next run its
  // colour). Ask the first-paint watch to report a paint.
  virtual void lift_cover(WindowId window) = 0;
  virtual bool show_background(WindowId window, const std::string& css) = 0;
  virtual std::optional<std::string> kept_background(WindowId window) = 0;
  virtual void keep_background(WindowId window, const std::string& css) = 0;
  virtual void ask_paint_report(WindowId window) = 0;

  // The desktop. A modal file chooser over the window; `chosen` is called
  // once, later: the paths chosen, or nothing when cancelled.
  using Chosen = std::function<void(std::optional<std::vector<std::string>> paths)>;
  virtual void choose_files(WindowId window, const FileChooser& chooser, Chosen chosen) = 0;
  // Opens a text (a URL, mailto:, ...) with the desktop's default handler;
  // `done` is called once, later, with the error text if it failed.
  using Opened = std::function<void(std::optional<std::string> error)>;
  virtual void open_with_default(const std::string& text, Opened done) = 0;
  // The folder the desktop names for the user's downloads, if it names one.
  virtual std::optional<std::string> downloads_folder() = 0;
  // Stops a download; its engine removes what it wrote for it.
  virtual void cancel_download(DownloadId download) = 0;
  // Scheme, host and port of a URL (lower-case), as the web view reads it.
  virtual std::optional<PageOrigin> origin_of(const std::string& url) = 0;

  // The page's own actions. A reload (past the caches: every resource
  // asked of its server again); the page's zoom factor, kept by the view
  // for the pages it shows next; the toolkit's find bar over the view, the
  // keyboard in it; the print dialog for the page, without waiting for it.
  virtual void reload(WindowId window, bool bypass_cache) = 0;
  virtual void set_zoom(WindowId window, double factor) = 0;
  virtual void find_in_page(WindowId window) = 0;
  virtual void print(WindowId window) = 0;
  // The view's history: the URL `step` entries away (-1 back, 1 forward),
  // nothing when there is none; going there.
  virtual std::optional<std::string> history_url(WindowId window, int step) = 0;
  virtual void go_history(WindowId window, int step) = 0;
  // The time, for the rules that count over a span (a test's layer sets it).
  virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
};

}  // namespace quarvel::shell::runtime
