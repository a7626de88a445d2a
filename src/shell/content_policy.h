#pragma once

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

}  // namespace quarvel::shell
