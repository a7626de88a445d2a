#pragma once

// The window shell: the toolkit that owns windows, web views, menus and the
// page bridge. The shell's own code sees only this header; the GTK backend
// (shell/gtk) and the in-memory fake (shell/testing) implement it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/content_policy.h"
#include "shell/first_frame.h"
#include "shell/menu.h"

namespace quarvel::shell {

struct WindowDescription {
  std::string label;
  std::string page;  // an embedded page, e.g. "index.html"
  std::string title;
  int width = 800;   // inner size, logical pixels
  int height = 600;
  bool centered = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool visible = true;
  bool focus = true;
  // False gives the window an empty menu of its own instead of the
  // application menu.
  bool application_menu = true;
  // Shown from the window's first frame until its page has painted; without
  // it, a plain colour: the page's background once the page has told it,
  // before that the one its pages told on the last run, else `background`
  // (a CSS colour), else the toolkit's window background.
  std::optional<FirstFrame> first_frame;
  std::string background;
  // The page only holds the window's place until a script sends the window
  // on: its paint does not lift the first frame, a later page's does.
  bool placeholder = false;
};

// A handle to a window. Safe to use from any thread: calls made off the UI
// thread are posted to it, in order. Each call answers false when the window
// is already gone (or the application has ended); work that was posted and
// finds the window gone does nothing.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // Delivers an event to every open window whose page listens for `event`,
  // for all windows or for this one; this window is named as the source.
  virtual bool emit(const std::string& event, const nlohmann::json& payload) = 0;
  // Runs a script in the window's page, without waiting for it; one handed
  // before the window's first page has arrived runs once it is there.
  virtual bool eval(const std::string& script) = 0;
  // The server behind the remote origin has ended, for good: nothing more
  // of this window's view comes from its port, under whatever host name
  // (another program may take it now). The document shown keeps its
  // bridge and what it holds.
  virtual bool close_remote_origin() = 0;

  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool set_focus() = 0;
  virtual bool close() = 0;
  virtual bool minimize() = 0;
  virtual bool maximize() = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// The longest text an answer can carry to a page, in UTF-8 bytes: a page's
// strings hold at most 2^31 - 1 UTF-16 units, and a UTF-8 text has no more
// units than bytes.
inline constexpr std::uint64_t kMaxAnswerTextBytes = 0x7FFFFFFF;

// Carries exactly one answer back to the page that made a call. Answers after
// the first, and answers to a page that has gone, are dropped. An answer
// given as an rvalue is moved, not copied, on its way (a large text).
class Responder {
 public:
  using Send = std::function<void(bool ok, nlohmann::json&& value)>;

  Responder() = default;
  explicit Responder(Send send) : send_(std::make_shared<Send>(std::move(send))) {}

  void resolve(const nlohmann::json& value) { answer(true, value); }
  void resolve(nlohmann::json&& value) { answer(true, std::move(value)); }
  void reject(const nlohmann::json& value) { answer(false, value); }
  void reject(nlohmann::json&& value) { answer(false, std::move(value)); }

 private:
  void answer(bool ok, const nlohmann::json& value) {
    if (!send_ || !*send_) return;
    answer(ok, nlohmann::json(value));
  }
  void answer(bool ok, nlohmann::json&& value) {
    if (!send_ || !*send_) return;
    Send send = std::move(*send_);
    *send_ = nullptr;
    send(ok, std::move(value));
  }

  std::shared_ptr<Send> send_;
};

struct Invocation {
  std::string command;
  nlohmann::json args;
  Responder responder;
  std::string window_label;  // the calling window
  std::string page_url;      // the calling page, as the web view reports it
};

// What a call of a command that nobody offers is answered.
inline std::string command_not_found(const std::string& command) { return "command " + command + " not found"; }

enum class WindowEventKind {
  CloseRequested,
  Destroyed,
  Focused,
  Unfocused,
  Resized,
  Moved,
  FileDrop,
};

struct WindowEvent {
  WindowEventKind kind;
  std::vector<std::string> paths;  // FileDrop
  // Logical pixels. Resized: the new inner size (the page's area, without a
  // menu bar); Moved: the inner area's new top-left corner on the screen.
  // A window's first size and place are not reported: only their changes.
  // FileDrop: where the files were dropped, in the page's CSS pixels.
  int x = 0, y = 0, width = 0, height = 0;
};

// Recorded before the entry point runs; the relaunch command reads it.
struct StartupRecord {
  std::string executable;  // canonical path, empty when unknown
  std::vector<std::string> args;  // without the program name
  // "NAME=value" entries, taken before the window shell changes anything in
  // its own environment for the web engine: what the analysis server and a
  // relaunched shell inherit.
  std::vector<std::string> environment;
};

// The running application, as handlers and the setup hook see it.
class App {
 public:
  virtual ~App() = default;

  // UI thread only.
  virtual Result<WindowPtr> create_window(const WindowDescription& description) = 0;
  // Any thread; nullptr when no open window has that label.
  virtual WindowPtr window(const std::string& label) = 0;
  // Any thread; runs `work` on the UI thread, in posting order.
  virtual void post(std::function<void()> work) = 0;

  virtual const StartupRecord& startup_record() const = 0;

  // Application-wide state, one value per type. Any thread.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[typeid(T)] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> state() {
    std::lock_guard lock(state_mutex_);
    auto found = state_.find(typeid(T));
    return found == state_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

 private:
  std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

using CommandHandler = std::function<void(App&, Invocation)>;
using MenuChoiceHandler = std::function<void(Window&, const std::string& id)>;
using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(App&, Window&, const WindowEvent&)>;
// Whether the server behind the remote origin is the shell's own now. Any
// thread; called often, so it must answer at once.
using RemoteTrust = std::function<bool(App&)>;

// Everything the entry point registers before the application is built.
struct Handlers {
  CommandHandler on_command;
  Menu menu;
  MenuChoiceHandler on_menu_choice;
  SetupHook setup;
  WindowEventHandler on_window_event;
  // Unset, the remote origin is never admitted.
  RemoteTrust remote_trusted;
};

// An embedded page, served from memory under the shell's own origin.
struct EmbeddedPage {
  std::string key;  // "/index.html"
  std::string_view content;
  // Base64 SHA-256 digests of the page's inline scripts, computed at build time.
  std::vector<std::string> script_hashes;
};

// Which remote pages may use the page bridge and be shown at all: those of
// exactly `origin` (scheme, host and port), in the window labelled `window`,
// while the remote-trust handler says the server there is the shell's own.
struct RemoteAccess {
  PageOrigin origin;
  std::string window;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::string_view rgba;  // width * height * 4 bytes
};

struct Settings {
  std::string product_name;
  std::string version;
  std::string identifier;
  Icon icon;
  std::vector<WindowDescription> windows;
  std::string content_policy;
  std::vector<EmbeddedPage> pages;
  RemoteAccess remote_access;
  std::string open_pattern;  // shell.open accepts only texts matching this
};

}  // namespace quarvel::shell

namespace quarvel::shell {

// A window-shell implementation: builds the application, then runs its event
// loop on the calling thread, which becomes the UI thread.
class Backend {
 public:
  virtual ~Backend() = default;

  // Prepares the shell and the page bridge, creates the declared windows
  // (attaching the application menu) and calls the setup hook once. On error
  // no window is left.
  virtual Result<void> build(Handlers handlers, const Settings& settings) = 0;

  // Runs until the last open window (hidden ones count) has closed; returns
  // the exit status, 0. A request from the system to end (a termination
  // signal, the end of the session) and the loss of the display end the run
  // the way the user would: a close request to every open window, whose
  // handlers run first; the status then says why the run ended.
  virtual int run() = 0;
};

}  // namespace quarvel::shell
