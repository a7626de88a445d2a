#pragma once

#include <webkit2/webkit2.h>

namespace quarvel::shell::gtk {

class GtkShell;

// The embedded pages under the shell's own scheme, each served with its
// content policy.
void register_pages_scheme(WebKitWebContext* context, GtkShell& shell);

// Local files for admitted pages: asset://localhost/<percent-encoded path>.
inline constexpr const char* kAssetScheme = "asset";
void register_asset_scheme(WebKitWebContext* context, GtkShell& shell);

}  // namespace quarvel::shell::gtk
