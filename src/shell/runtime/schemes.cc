/*
 * Finds embedded pages by key and reads asset URLs, working only on strings in memory. A page's
 * nonce goes both into the served body and into its policy, so the two must be built together at
 * each serve. An asset URL is split at a raw slash before its path is decoded, so an escaped slash
 * can't move the border between key and path.
 */
#include "shell/runtime/schemes.h"

#include <cstdint>

#include "base/base64.h"
#include "platform/random.h"
#include "shell/content_policy.h"

namespace quarvel::shell::runtime {
namespace {

constexpr std::string_view kNoncePlaceholder = "__QUARVEL_STYLE_NONCE__";

// Eighteen is a multiple of three, so the base64 text is 24 characters with no padding.
std::string fresh_nonce() {
  std::uint8_t bytes[18];
  platform::secure_random(bytes, sizeof bytes);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<ServedPage> serve_page(const std::vector<EmbeddedPage>& pages, const std::string& base_policy,
                                     std::string_view path) {
  for (const auto& page : pages) {
    if (page.key != path) continue;
    ServedPage served{std::string(page.content), {}};
    std::string nonce;
    // Only the first placeholder is filled. Without one, no random bytes are drawn and the policy
    // is built with an empty nonce.
    if (size_t at = served.body.find(kNoncePlaceholder); at != std::string::npos) {
      nonce = fresh_nonce();
      served.body.replace(at, kNoncePlaceholder.size(), nonce);
    }
    served.content_policy = page_content_policy(base_policy, page.script_hashes, nonce);
    return served;
  }
  return std::nullopt;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside the text: for "%4", 0 + 2 < 2 fails, so high is -1 and low isn't
    // read. "%2F" gives 2 * 16 + 15 = 47, a slash.
    int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low < 0 || (high == 0 && low == 0)) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

std::optional<AssetUrl> read_asset_url(const AssetRequest& request) {
  if (!request.host || !request.path || !equal_ignoring_case(*request.host, "localhost")) return std::nullopt;
  std::string_view rest = *request.path;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // "/main/%2Fhome%2Fa" and "/main/home/a" both give key "main" and path "/home/a". The key is
  // left undecoded.
  auto path = percent_decoded(rest.substr(slash + 1));
  if (!path) return std::nullopt;
  if (!path->starts_with('/')) path->insert(0, "/");
  return AssetUrl{std::string(rest.substr(0, slash)), std::move(*path)};
}

}  // namespace quarvel::shell::runtime
