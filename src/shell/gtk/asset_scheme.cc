#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <cerrno>

#include "platform/posix/regular_file.h"
#include "shell/content_policy.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/origin.h"
#include "shell/gtk/schemes.h"
#include "shell/trace.h"

namespace quarvel::shell::gtk {
namespace {

// Sends the response, letting the page that asked read it when it named
// its origin (the request was admitted before).
void finish(WebKitURISchemeRequest* request, WebKitURISchemeResponse* response,
            const std::string& origin) {
  if (!origin.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish_status(WebKitURISchemeRequest* request, int status, const char* reason,
                   const std::string& origin = "") {
  std::string body = std::to_string(status) + " " + reason;
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  finish(request, response, origin);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// asset://localhost/<absolute path, percent-encoded whole or by segment>.
std::optional<std::string> asset_path(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  std::optional<std::string> path;
  const char* host = g_uri_get_host(parsed);
  if (host && g_ascii_strcasecmp(host, "localhost") == 0) {
    const char* encoded = g_uri_get_path(parsed);
    if (*encoded == '/') ++encoded;
    // Refuses malformed escapes and an escaped NUL.
    if (gchar* decoded = g_uri_unescape_string(encoded, nullptr)) {
      path = decoded[0] == '/' ? std::string(decoded) : "/" + std::string(decoded);
      g_free(decoded);
    }
  }
  g_uri_unref(parsed);
  return path;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WindowRecord* record = view ? shell.windows().find(view) : nullptr;

  // The request must come from an admitted page, and so must the origin it
  // names (a frame of another origin inside that page names its own).
  std::optional<PageOrigin> claimed;
  std::string origin_header;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) {
      origin_header = origin;
      claimed = origin_of(origin).value_or(PageOrigin{});
    }
  }
  if (!record || !shell.bridge().admits(record->id, claimed)) {
    trace(std::string("refused an asset request for ") + webkit_uri_scheme_request_get_uri(request));
    finish_status(request, 403, "Forbidden");
    return;
  }

  auto path = asset_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    finish_status(request, 400, "Bad Request", origin_header);
    return;
  }
  // A regular file only: a pipe would hold the UI thread until a writer
  // came, a device would never end.
  platform::posix::OpenedFile file = platform::posix::open_regular_for_reading(path->c_str());
  if (!file.fd) {
    bool denied = file.error == EACCES || file.error == EPERM;
    finish_status(request, denied ? 403 : 404, denied ? "Forbidden" : "Not Found", origin_header);
    return;
  }
  const gint64 size = file.info.st_size;
  GInputStream* stream = g_unix_input_stream_new(file.fd.release(), TRUE);

  gchar* type = g_content_type_guess(path->c_str(), nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  // Streamed: the file is never held whole in memory.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, mime ? mime : "application/octet-stream");
  finish(request, response, origin_header);
  g_object_unref(response);
  g_free(mime);
  g_free(type);
  g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, GtkShell& shell) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_asset, &shell, nullptr);
}

}  // namespace quarvel::shell::gtk
