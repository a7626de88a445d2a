// Baseline for the start-up benchmark: the least a WebKitGTK program does to
// show the splash page the way the shell does (an undecorated, transparent,
// always-on-top 500x350 window, the page served from memory under a custom
// scheme with its content policy). Prints "loaded" on stderr when the page
// has finished its first load.
//
// With --switch, it also makes the switch to the interface the plain way:
// a hidden 1400x900 window on the placeholder page, sent to URL once the
// splash page has loaded and DELAY ms have passed, then 800 ms later the
// splash closed and that window shown.
//
//   minimal_splash path/to/splash.html [--switch URL DELAY]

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
std::string interface_url;
GtkWidget* splash_window = nullptr;
GtkWidget* main_window = nullptr;
WebKitWebView* main_view = nullptr;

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

gboolean show_interface(gpointer) {
  gtk_widget_destroy(splash_window);
  gtk_widget_show_all(main_window);
  gtk_window_present(GTK_WINDOW(main_window));
  return G_SOURCE_REMOVE;
}

gboolean send_to_interface(gpointer) {
  std::string script = "window.location.replace('" + interface_url + "')";
  webkit_web_view_evaluate_javascript(main_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_timeout_add(800, show_interface, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 5 && std::string(argv[2]) == "--switch")) {
    std::fprintf(stderr, "usage: minimal_splash splash.html [--switch URL DELAY]\n");
    return 2;
  }
  guint delay = argc == 5 ? static_cast<guint>(std::stoul(argv[4])) : 0;
  if (argc == 5) interface_url = argv[3];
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

  if (!interface_url.empty()) {
    main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_role(GTK_WINDOW(main_window), "main");
    gtk_window_set_default_size(GTK_WINDOW(main_window), 1400, 900);
    gtk_window_set_position(GTK_WINDOW(main_window), GTK_WIN_POS_CENTER);
    main_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(main_window), GTK_WIDGET(main_view));
    webkit_web_view_load_html(main_view, "<html><head></head><body>Loading Quarvel...\n</body></html>", nullptr);
    g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  splash_window = window;
  // The role tells the benchmark's screen watch which window is which.
  gtk_window_set_role(GTK_WINDOW(window), "splashscreen");
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 350);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  // One web process for both windows, as the shell has.
  GtkWidget* view = main_view ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main_view, nullptr))
                              : webkit_web_view_new();
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer delay) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::fprintf(stderr, "loaded\n");
    if (main_view) g_timeout_add(GPOINTER_TO_UINT(delay), send_to_interface, nullptr);
  }), GUINT_TO_POINTER(delay));
  if (!main_window) g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "minimal://app/splash.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
