#pragma once

// The page bridge, for any backend: a page's message is parsed once, its
// page checked against the access rule, and the request dispatched to the
// shell's commands, to the events of other pages or to a built-in group; the
// answer is encoded and sent back, large texts in parts. The backend is the
// transport: it hands messages in with the window they came from, sends the
// reply texts back, runs scripts and owns the desktop (dialogs, opening).
// UI thread only, except where said.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_worker.h"
#include "shell/bridge/builtins.h"
#include "shell/bridge/parked.h"
#include "shell/bridge/protocol.h"
#include "shell/content_policy.h"
#include "shell/shell.h"

namespace quarvel::shell::bridge {

using WindowId = std::uint64_t;

// Sends one reply text back to the call it answers. Destroyed unused, it
// must still settle the call (as an error) if the page is there to see it.
using ReplyFn = std::function<void(std::string&& text)>;

class Transport {
 public:
  virtual ~Transport() = default;
  // The page the window shows now, as the web view reports it.
  virtual std::optional<std::string> page_url(WindowId window) = 0;
  // Scheme, host and port of a URL (lower-case), parsed as the web view does.
  virtual std::optional<PageOrigin> origin_of(std::string_view url) = 0;
  // Runs the script of `event` in the window's page; one for a window
  // whose first page has not loaded yet waits for it.
  virtual void deliver_event(WindowId window, const std::string& event, const std::string& script) = 0;
  // The desktop's part; `answer` is called once, later, on the UI thread.
  virtual void show_file_dialog(WindowId window, const FileDialogRequest& request,
                                BuiltinAnswerFn answer) = 0;
  virtual void open_with_default_handler(const std::string& text, BuiltinAnswerFn answer) = 0;
};

struct Config {
  AccessRule rule;
  AppInfo app;
  std::string open_pattern;
  // Whether the server behind the rule's remote origin is trusted now;
  // unset, it never is. Asked as each document of that origin comes.
  std::function<bool()> remote_trusted;
  // Where the fs group reads and writes (empty: on the UI thread, as in tests).
  base::RunJob file_work;
  // What one page may hold in large answers it has not taken.
  std::size_t parked_limit = kMaxParkedBytes;
  // The powerful features no page is granted: the page's own interfaces
  // say "denied" for them from the start.
  std::vector<std::string> denied_permissions;
};

// Runs work on the UI thread, in posting order; callable from any thread at
// any time, it drops the work once the application has ended.
using PostFn = std::function<void(std::function<void()>)>;

class Core {
 public:
  using CommandFn = std::function<void(Invocation)>;

  // Made on the UI thread.
  Core(Config config, Transport& transport, CommandFn on_command, PostFn post);
  ~Core();

  // The window's life, as the backend sees it.
  void window_opened(WindowId window, std::string label);
  void window_closed(WindowId window);
  // A new document replaced the window's page: answers and parts meant
  // for the old one are dropped. A document of the remote origin is
  // admitted, for its whole life, only if the server there is trusted now.
  void page_committed(WindowId window);

  // One message from the bridge script of the window's page.
  void handle_message(WindowId window, std::string_view message, ReplyFn reply);

  // Delivers an event to the page of every window (or of `target` alone)
  // that is admitted and listens; `source` names the sending window.
  void emit(const std::string& source, const std::string& target, const std::string& event,
            const nlohmann::json& payload);

  // Whether the window's page is admitted, and the origin a request names
  // (a message's sender, an Origin header), if any, is the page's own; with
  // `claim_required` a request must name one.
  bool admits(WindowId window, const std::optional<PageOrigin>& claimed = std::nullopt,
              bool claim_required = false);

  // The window's asset key: the bridge gives it to the window's admitted
  // page in every asset URL, so that nothing else (a frame of another
  // origin, a page that came later) can name a file to the asset scheme.
  const std::string& asset_key(WindowId window);
  // The bridge script for the window's pages: `source` with its settings
  // (the admitted origins, the asset key) filled in.
  std::string bridge_script(WindowId window, std::string_view source);
  // Whether an asset request from the window may be served: it carries the
  // window's key, its page is admitted, and its Origin header, if any, is
  // that page's.
  bool admits_asset(WindowId window, std::string_view key, const std::optional<PageOrigin>& claimed);

  // Where the window's documents may go (see navigation_decision); a link
  // the user clicked that goes outside is handed to the desktop here.
  Navigation navigate(WindowId window, NavigationStage stage, const std::string& url,
                      bool user_click);
  // The same decision, without acting on it.
  Navigation decide(WindowId window, NavigationStage stage, const std::string& url,
                    bool user_click);

  const Config& config() const { return config_; }

 private:
  struct WindowState {
    std::string label;
    std::uint64_t page = 0;  // counts documents, so late answers find theirs gone
    std::string asset_key;
    // Whether the remote server was trusted when this document came: the
    // server ending later leaves it its bridge (to save the user's work),
    // and trust coming later gives none to a document loaded without it.
    bool came_trusted = false;
  };
  struct Pending;

  void dispatch(WindowId window, const std::string& label, Request&& request,
                std::shared_ptr<Pending> pending);
  // Sends the answer of a call if its page is still there.
  void answer(Pending& pending, bool ok, nlohmann::json&& value);
  void send(Pending& pending, std::string&& text);
  WindowState* find(WindowId window);
  std::optional<PageOrigin> page_origin(WindowId window);
  bool remote_trusted() const;

  Config config_;
  Transport& transport_;
  CommandFn on_command_;
  PostFn post_;
  std::thread::id ui_thread_;
  std::map<WindowId, WindowState> windows_;
  ParkedAnswers parked_;
  // Answers from other threads check it, so none reaches a core that has gone.
  std::shared_ptr<Core*> self_;
};

}  // namespace quarvel::shell::bridge
