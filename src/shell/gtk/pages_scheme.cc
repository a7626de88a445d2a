/*
 * Answers requests for the shell's own scheme with HTML held in memory. Each request looks up its
 * path among the settings' pages, puts a new nonce into a copy of the page, and sends that copy
 * with a policy header built with the same nonce. The shell is passed as a bare pointer, so it
 * must outlive the requests.
 */
#include <libsoup/soup.h>

#include <cstdint>

#include "base/base64.h"
#include "platform/random.h"
#include "shell/content_policy.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/schemes.h"

namespace quarvel::shell::gtk {
namespace {

constexpr std::string_view kNoncePlaceholder = "__QUARVEL_STYLE_NONCE__";

std::string fresh_nonce() {
  // 18 bytes encode to exactly 24 base64 characters, with no padding.
  std::uint8_t bytes[18];
  platform::secure_random(bytes, sizeof bytes);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedPage* page = nullptr;
  for (const auto& candidate : shell.settings().pages) {
    if (candidate.key == path) page = &candidate;
  }
  if (!page) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded page %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  std::string body(page->content);
  std::string nonce;
  // Only the first placeholder is replaced; a page without one passes an empty nonce to the
  // policy.
  size_t at = body.find(kNoncePlaceholder);
  if (at != std::string::npos) {
    nonce = fresh_nonce();
    body.replace(at, kNoncePlaceholder.size(), nonce);
  }
  std::string policy = page_content_policy(shell.settings().content_policy, page->script_hashes, nonce);

  gsize size = body.size();
  GBytes* bytes = g_bytes_new_take(g_strdup(body.c_str()), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The stream holds its own reference to the bytes, so dropping this one leaves them readable.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_pages_scheme(WebKitWebContext* context, GtkShell& shell) {
  webkit_web_context_register_uri_scheme(context, GtkShell::kScheme, serve, &shell, nullptr);
}

}  // namespace quarvel::shell::gtk
