// Baseline for the start-up benchmark: the least a WebKitGTK program does to
// show the splash page the way the shell does (an undecorated, transparent,
// always-on-top 500x350 window, the page served from memory under a custom
// scheme with its content policy). Prints "loaded" on stderr when the page
// has finished its first load.
//
//   minimal_splash path/to/splash.html

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "embed/script_digest.h"

namespace {

std::string page;
std::string policy;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string body = page;
  size_t at = body.find("__QUARVEL_STYLE_NONCE__");
  if (at != std::string::npos) body.replace(at, 23, "bWluaW1hbG5vbmNl");
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, body.size());
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string page_script_digest(const std::string& html) {
  size_t open = html.find("<script>") + 8, close = html.find("</script>", open);
  return quarvel::tools::script_digest(html.substr(open, close - open));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: minimal_splash splash.html\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  page = text.str();
  policy = "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' 'sha256-" +
           page_script_digest(page) + "'; style-src 'self' 'unsafe-inline' 'nonce-bWluaW1hbG5vbmNl'";

  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "minimal");
  webkit_web_context_register_uri_scheme(context, "minimal", serve, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 350);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  GtkWidget* view = webkit_web_view_new();
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) std::fprintf(stderr, "loaded\n");
  }), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "minimal://app/splash.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
