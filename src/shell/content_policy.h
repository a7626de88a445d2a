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

// Whether a page may use the page bridge. `scheme` and `host` come from the
// page's URL as the web view reports it (lower-case), `own_scheme` is the
// shell's own origin, `window` the label of the window that shows the page.
bool bridge_admits(const std::string& scheme, const std::string& host,
                   const std::string& window, const std::string& own_scheme,
                   const std::string& remote_host, const std::string& remote_window);

// The scheme and host of a URL, lower-case, as the access rule sees them.
struct PageOrigin {
  std::string scheme;
  std::string host;
  int port = -1;
  bool operator==(const PageOrigin&) const = default;
};

// The access rule applied to one request from a window: the page it shows
// must be admitted, and so must the origin that the request claims (a
// message's sender, a request's Origin header) when it names one. With
// `same_origin`, the claimed origin must be the page's own.
struct AccessRule {
  std::string own_scheme;
  std::string remote_host;
  std::string remote_window;
};
bool request_admitted(const AccessRule& rule, const std::string& window,
                      const std::optional<PageOrigin>& page,
                      const std::optional<PageOrigin>& claimed, bool same_origin);

// Whether the shell may hand `text` to the desktop's default handler: only
// when `pattern` (ECMAScript) matches from the start of the text. Texts too
// long for the regex engine's recursion are refused.
bool open_allowed(const std::string& pattern, const std::string& text);
inline constexpr size_t kMaxOpenText = 8192;

}  // namespace quarvel::shell
