#pragma once

// One window's pages as the runtime follows them from the view's reports:
// the documents that came, what waits for the window's first page, and
// whether the first frame still covers the view.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::shell::runtime {

// A view whose web process has gone loads its page again, at most this
// many times in this span: a page that brings its process down as it loads
// must not keep the window loading it.
inline constexpr std::size_t kMaxReloads = 3;
inline constexpr std::chrono::seconds kReloadSpan{60};
// The events a page keeps to be told again, by name.
inline constexpr std::size_t kMaxToldEvents = 32;

struct PageLife {
  bool loading = false;     // a top-frame load has started and not finished
  bool navigating = false;  // ... and has not committed yet
  bool committed = false;   // the first page has committed (or its load ended without)
  bool loaded = false;      // the first page has finished loading

  // Held for the first page, each in the order handed: scripts until it
  // commits (run in the empty document before it, they would be lost with
  // it), events until it has loaded (its listeners are there by then).
  std::vector<std::string> held_scripts;
  std::vector<std::string> held_events;

  // The first frame covers the view until a page has painted, a load has
  // failed or the web process has gone.
  bool covered = true;
  bool own_first_frame = false;  // drawn from the description: no told colour is wanted
  std::string placeholder;       // the page whose reports never count

  // The last top document that the window may show: where one it may not
  // show sends it back.
  std::string shown;
  bool refused = false;  // the document now is one of those, on its way out

  void started() { loading = navigating = true; refused = false; }
  // A document the window may not show committed: what waits for the
  // window's first page waits for the next one.
  void refuse() { refused = true; }

  // The scripts held until now, to run in the page that just committed.
  std::vector<std::string> commit();
  // What the finished load releases: scripts not yet run (a load that
  // ended without committing), then, after the first load, the events.
  struct Released {
    std::vector<std::string> scripts, events;
  };
  Released finish();
  void failed() { navigating = false; }

  // The view's web process is gone, at `now`: whether to load the page
  // again. Then what is handed from now on waits for the page that comes,
  // as for the window's first page.
  bool process_gone(std::chrono::steady_clock::time_point now);
  std::vector<std::chrono::steady_clock::time_point> reloads;  // within the span

  // The events handed to the page (held for it or run there), by name:
  // the last of each, in the order they came. A page of the shell's own
  // shows what its events told it (a language, then the last status), so
  // the page loaded again in place of a lost one is told them again, in
  // that order, before anything newer (retell). A document that comes
  // after the page has loaded starts with none.
  std::vector<std::pair<std::string, std::string>> told;  // name, script
  void tell(const std::string& event, const std::string& script);
  void retell();

  // Whether a report of the first-paint watch about `url` counts while the
  // view shows `now`: it comes from the page shown now, with no other page
  // on its way in (at the switch to the server's page, the placeholder that
  // is leaving must not be revealed), and not from a placeholder, whose
  // window a script sends on after it may have painted, with no sign of
  // the coming navigation until that navigation starts.
  bool counts(std::string_view url, const std::optional<std::string>& now) const;
};

}  // namespace quarvel::shell::runtime
