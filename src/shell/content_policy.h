#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarvel::shell {

// The policy sent with an embedded page: `base` with the page's inline-script
// digests added to script-src and the style nonce (if any) to style-src.
std::string page_content_policy(const std::string& base,
                                const std::vector<std::string>& script_hashes,
                                const std::string& style_nonce);

// The scheme, host and port of a URL, lower-case, as the access rule sees
// them; port -1 when the URL names none.
struct PageOrigin {
  std::string scheme;
  std::string host;
  int port = -1;
  bool operator==(const PageOrigin&) const = default;
};

// Who may use the page bridge: the shell's own pages (`own_scheme`) in any
// window, and pages of exactly the `remote` origin shown in the window
// labelled `remote_window`, only while the server behind that origin is
// trusted (`remote_trusted`: the shell's own code knows it started it).
struct AccessRule {
  std::string own_scheme;
  PageOrigin remote;
  std::string remote_window;
};
bool page_admitted(const AccessRule& rule, const std::string& window, const PageOrigin& page,
                   bool remote_trusted);

// The access rule applied to one request from a window: the page it shows
// must be admitted, and the origin that the request names (a message's
// sender, an Origin header), if any, must be that page's own. With
// `claim_required` a request that names none is refused.
bool request_admitted(const AccessRule& rule, const std::string& window,
                      const std::optional<PageOrigin>& page,
                      const std::optional<PageOrigin>& claimed, bool claim_required,
                      bool remote_trusted);

// Where a window's top document may go: the shell's own pages, and the
// remote origin in its window while trusted. Anything else is refused; a
// link the user clicked goes to the desktop's default handler instead,
// when the open rule allows it.
enum class Navigation { Allow, Refuse, OpenOutside };
enum class NavigationStage {
  NewWindow,    // a page asks for a new window, which is never made
  Action,       // a navigation about to start, in the top frame or in a frame
  TopDocument,  // the top frame's response, after any redirect
  // The top frame's new document, once committed: one that had no response
  // to judge (about:blank, about:srcdoc) is refused only here, since at its
  // start it may still have been a frame's own.
  Committed,
};
struct NavigationRequest {
  NavigationStage stage;
  std::string window;
  std::string url;
  std::optional<PageOrigin> target;  // the origin of `url`
  bool user_click = false;           // a link the user clicked
};
Navigation navigation_decision(const AccessRule& rule, const std::string& open_pattern,
                               const NavigationRequest& request, bool remote_trusted);

// Whether the shell may hand `text` to the desktop's default handler: only
// when `pattern` (ECMAScript) matches from the start of the text. Texts too
// long for the regex engine's recursion are refused.
bool open_allowed(const std::string& pattern, const std::string& text);
inline constexpr size_t kMaxOpenText = 8192;

// A port closed to a view: every load whose URL names `port` (http, https,
// ws, wss; any host name, so no other spelling of the loopback gets
// through). blob: and data: URLs are the page's own memory and stay open.
// The pattern is a regex over the web engine's canonical URL; the rule
// list is WebKit's content-blocker format, made from it.
std::string closed_port_pattern(int port);
std::string closed_port_rules(int port);

}  // namespace quarvel::shell
