#pragma once

// What the shell's two schemes serve, decided without the toolkit: the
// embedded pages with their content policy, and which local file an asset
// URL names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/runtime/native.h"
#include "shell/shell.h"

namespace quarvel::shell::runtime {

// The embedded page under `path`, its style nonce (if it has the
// placeholder) fresh at every serve and named in its policy with the
// digests of its inline scripts.
std::optional<ServedPage> serve_page(const std::vector<EmbeddedPage>& pages, const std::string& base_policy,
                                     std::string_view path);

// asset://localhost/<window's key>/<absolute path, percent-encoded whole or
// by segment>. Nothing for another host, a URL without both parts, or a
// path with a malformed escape or an escaped NUL.
struct AssetUrl {
  std::string key;
  std::string path;
};
std::optional<AssetUrl> read_asset_url(const AssetRequest& request);

// `text` with its %XX escapes decoded; nothing when one is malformed or
// stands for a NUL.
std::optional<std::string> percent_decoded(std::string_view text);

}  // namespace quarvel::shell::runtime
