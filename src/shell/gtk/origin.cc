/*
 * Reduces a URL to the scheme, host and port that identify its origin, or to nothing when the
 * pointer is null or the text does not parse.
 */
#include "shell/gtk/origin.h"

#include <glib.h>

namespace quarvel::shell::gtk {

std::optional<PageOrigin> origin_of(const char* uri) {
  if (!uri) return std::nullopt;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  PageOrigin origin;
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
  origin.scheme = scheme;
  g_free(scheme);
  if (const char* host = g_uri_get_host(parsed)) {
    gchar* lower = g_ascii_strdown(host, -1);
    origin.host = lower;
    g_free(lower);
  }
  // -1 when the URL names no port; the scheme's default is not filled in.
  origin.port = g_uri_get_port(parsed);
  g_uri_unref(parsed);
  return origin;
}

}  // namespace quarvel::shell::gtk
