#include "shell/gtk/first_frame.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "shell/first_frame.h"
#include "shell/gtk/bridge_transport.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/trace.h"

namespace quarvel::shell {
std::string_view first_paint_script();  // generated from first_paint.js
}

namespace quarvel::shell::gtk {
namespace {

constexpr const char* kChannel = "quarvel-frame";

struct Cover {
  std::optional<FirstFrame> frame;
  std::optional<GdkRGBA> colour;  // the page's background, once it has told it
  bool navigating = false;        // a load has started and not yet committed
  std::string placeholder;        // the page whose reports count for nothing
  std::string label;
  std::string remembered;  // the file that keeps the colour for the next run
};

Cover* cover_state(GtkWidget* cover) { return static_cast<Cover*>(g_object_get_data(G_OBJECT(cover), "quarvel-cover")); }

std::optional<GdkRGBA> parse_colour(const std::string& css) {
  GdkRGBA colour;
  if (!gdk_rgba_parse(&colour, css.c_str())) return std::nullopt;
  return colour;
}

std::optional<GdkRGBA> theme_background(GtkWidget* widget) {
  GdkRGBA colour;
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_bg_color", &colour)) {
    return std::nullopt;
  }
  return colour;
}

PangoFontDescription* font_description(const Font& font) {
  // CSS quotes family names that hold spaces; Pango takes the list bare.
  std::string families;
  for (char c : font.family) {
    if (c != '\'' && c != '"') families += c;
  }
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, families.c_str());
  pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
  pango_font_description_set_weight(description, static_cast<PangoWeight>(font.weight));
  return description;
}

// A font's normal line height and where its baseline sits in it, each part
// rounded as web engines round them.
struct LineMetrics {
  double height, baseline;
};

LineMetrics line_metrics(PangoContext* context, const Font& font) {
  PangoFontDescription* description = font_description(font);
  PangoFontMetrics* metrics = pango_context_get_metrics(context, description, nullptr);
  double ascent = std::round(pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE));
  double descent = std::round(pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE));
  double gap = std::max(0.0, std::round(pango_font_metrics_get_height(metrics) / double(PANGO_SCALE)) - ascent - descent);
  pango_font_metrics_unref(metrics);
  pango_font_description_free(description);
  return {ascent + descent + gap, gap / 2 + ascent};
}

cairo_pattern_t* pattern(const Gradient& gradient, double x, double y, double width, double height) {
  if (gradient.stops.size() == 1) {
    GdkRGBA c = parse_colour(gradient.stops[0].colour).value_or(GdkRGBA{0, 0, 0, 0});
    return cairo_pattern_create_rgba(c.red, c.green, c.blue, c.alpha);
  }
  GradientLine line = gradient_line(gradient.angle, width, height);
  cairo_pattern_t* result = cairo_pattern_create_linear(x + line.x0, y + line.y0, x + line.x1, y + line.y1);
  for (const auto& stop : gradient.stops) {
    GdkRGBA c = parse_colour(stop.colour).value_or(GdkRGBA{0, 0, 0, 0});
    cairo_pattern_add_color_stop_rgba(result, stop.offset, c.red, c.green, c.blue, c.alpha);
  }
  return result;
}

void fill(cairo_t* cr, cairo_pattern_t* source) {
  cairo_set_source(cr, source);
  cairo_pattern_destroy(source);
}

void draw_frame(const FirstFrame& frame, cairo_t* cr, double width, double height) {
  if (!frame.background.stops.empty()) {
    fill(cr, pattern(frame.background, 0, 0, width, height));
    cairo_paint(cr);
  }
  // Unhinted metrics and glyphs placed between pixels, as the web engine
  // lays text out: hinted advances would each round away a fraction.
  PangoContext* context = pango_cairo_create_context(cr);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
  auto placed = place_rows(frame, height, [&](const Font& font) { return line_metrics(context, font).height; });
  for (const auto& [row, top, box] : placed) {
    if (row->text.empty() || row->fill.stops.empty()) continue;
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* description = font_description(row->font);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(static_cast<int>(row->letter_spacing * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    pango_layout_set_text(layout, row->text.c_str(), -1);

    // CSS adds the spacing after the last character too, and centres that
    // box; Pango leaves it out.
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double text_width = logical.width / double(PANGO_SCALE) + row->letter_spacing;
    double x = (width - text_width) / 2;
    LineMetrics line = line_metrics(context, row->font);
    double baseline = top + (box - line.height) / 2 + line.baseline;
    fill(cr, pattern(row->fill, x, top, text_width, box));
    cairo_move_to(cr, x, baseline - pango_layout_get_baseline(layout) / double(PANGO_SCALE));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  g_object_unref(context);
}

void paint(const Cover& cover, GtkWidget* widget, cairo_t* cr, double width, double height) {
  if (cover.frame) {
    draw_frame(*cover.frame, cr, width, height);
  } else if (auto colour = cover.colour ? cover.colour : theme_background(widget)) {
    gdk_cairo_set_source_rgba(cr, &*colour);
    cairo_paint(cr);
  } else {
    gtk_render_background(gtk_widget_get_style_context(gtk_widget_get_toplevel(widget)), cr, 0, 0, width, height);
  }
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  paint(*cover_state(widget), widget, cr, gtk_widget_get_allocated_width(widget),
        gtk_widget_get_allocated_height(widget));
  return TRUE;
}

// The X server paints a window's background the moment it maps it, before
// the toolkit has drawn anything: the cover's picture goes there too, in
// the place of the view only. The rest of the window's content (the menu
// bar's place) has the toolkit's own background there, and around it, where
// client-side decorations draw their shadow and the desktop shows through,
// nothing. The toolkit also clears with this background before it draws.
// (Deprecated in GTK 3.22 because GTK paints everything itself; that first
// moment is exactly what it does not paint.)
void set_window_background(GtkWidget* window, GtkWidget* widget, const Cover& cover) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  if (!gdk || !content) return;
  // The content and the view's place, whose widgets have no window of
  // their own: placed in the toplevel's window, shadow margin included.
  GtkAllocation area, place;
  gtk_widget_get_allocation(content, &area);
  gtk_widget_get_allocation(gtk_widget_get_parent(widget), &place);
  int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  // Of the window's own depth, or the X server takes no picture for it.
  bool alpha = gdk_visual_get_depth(gdk_window_get_visual(gdk)) == 32;
  cairo_surface_t* surface = gdk_window_create_similar_surface(
      gdk, alpha ? CAIRO_CONTENT_COLOR_ALPHA : CAIRO_CONTENT_COLOR, width, height);
  cairo_t* cr = cairo_create(surface);
  if (!alpha) area = {0, 0, width, height};  // no shadow to leave clear
  gtk_render_background(gtk_widget_get_style_context(window), cr, area.x, area.y, area.width, area.height);
  cairo_rectangle(cr, place.x, place.y, place.width, place.height);
  cairo_clip(cr);
  cairo_translate(cr, place.x, place.y);
  if (cover.frame) {
    draw_frame(*cover.frame, cr, place.width, place.height);
  } else if (auto colour = cover.colour ? cover.colour : theme_background(widget)) {
    gdk_cairo_set_source_rgba(cr, &*colour);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  cairo_pattern_t* picture = cairo_pattern_create_for_surface(surface);
  gdk_window_set_background_pattern(gdk, picture);
  cairo_pattern_destroy(picture);
  G_GNUC_END_IGNORE_DEPRECATIONS
  cairo_surface_destroy(surface);
}

std::optional<GdkRGBA> remembered_colour(const std::string& file) {
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &text, &length, nullptr)) return std::nullopt;
  std::optional<GdkRGBA> colour = length < 64 ? parse_colour(text) : std::nullopt;
  g_free(text);
  if (colour && colour->alpha < 1) return std::nullopt;
  return colour;
}

// Written off the UI thread; a failure only costs the next run its colour.
void remember_colour(const std::string& file, const std::string& css) {
  gchar* folder = g_path_get_dirname(file.c_str());
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  GFile* target = g_file_new_for_path(file.c_str());
  GBytes* bytes = g_bytes_new(css.data(), css.size());
  g_file_replace_contents_bytes_async(target, bytes, nullptr, FALSE, G_FILE_CREATE_PRIVATE, nullptr,
                                      [](GObject* source, GAsyncResult* result, gpointer) {
                                        g_file_replace_contents_finish(G_FILE(source), result, nullptr, nullptr);
                                      },
                                      nullptr);
  g_bytes_unref(bytes);
  g_object_unref(target);
}

void lift(GtkWidget* cover, const char* why) {
  if (!gtk_widget_get_visible(cover)) return;
  gtk_widget_hide(cover);
  trace(cover_state(cover)->label + ": " + why);
}

void on_realize(GtkWidget* window, gpointer cover) {
  set_window_background(window, GTK_WIDGET(cover), *cover_state(GTK_WIDGET(cover)));
}

// The window takes its size, and the view its place under the menu bar,
// before it maps.
void on_view_place(GtkWidget* place, GdkRectangle*, gpointer cover) {
  GtkWidget* window = gtk_widget_get_toplevel(place);
  if (gtk_widget_get_realized(window) && gtk_widget_get_visible(GTK_WIDGET(cover))) {
    set_window_background(window, GTK_WIDGET(cover), *cover_state(GTK_WIDGET(cover)));
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer cover) {
  if (event == WEBKIT_LOAD_STARTED) cover_state(GTK_WIDGET(cover))->navigating = true;
  if (event == WEBKIT_LOAD_COMMITTED) cover_state(GTK_WIDGET(cover))->navigating = false;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer cover) {
  // A load replaced by another is no failure to show.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    cover_state(GTK_WIDGET(cover))->navigating = false;
    lift(GTK_WIDGET(cover), "load failed, first frame lifted");
  }
  return FALSE;
}

void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer cover) {
  lift(GTK_WIDGET(cover), "web process gone, first frame lifted");
}

void on_view_mapped(GtkWidget* view, gpointer cover) {
  if (!gtk_widget_get_visible(GTK_WIDGET(cover))) return;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "globalThis.quarvelReportPaint?.()", -1, kShellWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

// A report counts only from the page the view shows now, with no other
// page on its way in (at the switch to the server's page, the placeholder
// that is leaving must not be revealed), and once the view is on screen.
// A placeholder's reports never count: the script that sends its window on
// may run after it has painted, with no sign of the coming navigation until
// that navigation starts.
void on_report(GtkShell& shell, std::uint64_t id, const std::string& text) {
  WindowRecord* record = shell.windows().find(id);
  if (!record || !record->cover || !gtk_widget_get_visible(record->cover)) return;
  Cover& cover = *cover_state(record->cover);
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const char* uri = webkit_web_view_get_uri(record->view);
  auto from_here = [&](const char* key) {
    auto url = message.find(key);
    return url != message.end() && url->is_string() && uri && *url == uri && !cover.navigating &&
           *url != cover.placeholder;
  };
  if (from_here("painted") && gtk_widget_get_mapped(GTK_WIDGET(record->view))) {
    lift(record->cover, "painted");
  } else if (from_here("url") && !cover.frame && message.contains("background") && message["background"].is_string()) {
    auto colour = parse_colour(message["background"].get<std::string>());
    if (!colour || colour->alpha < 1) return;
    if (!cover.colour || !gdk_rgba_equal(&*cover.colour, &*colour)) {
      gchar* css = gdk_rgba_to_string(&*colour);
      remember_colour(cover.remembered, css);
      g_free(css);
    }
    cover.colour = colour;
    trace(cover.label + ": background told");
    set_window_background(record->window, record->cover, cover);
    gtk_widget_queue_draw(record->cover);
  }
}

struct Channel {
  GtkShell* shell;
  std::uint64_t window;
};

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  on_report(*channel->shell, channel->window, text);
  g_free(text);
}

}  // namespace

void watch_first_paint(GtkShell& shell, std::uint64_t id, WebKitUserContentManager* content) {
  std::string source(first_paint_script());
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kChannel, kShellWorld);
  std::string signal = std::string("script-message-received::") + kChannel;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message), new Channel{&shell, id},
                        [](gpointer data, GClosure*) { delete static_cast<Channel*>(data); }, GConnectFlags(0));
}

GtkWidget* make_cover(WindowRecord& record, const std::string& cache_folder) {
  GtkWidget* cover = gtk_drawing_area_new();
  const WindowDescription& d = record.description;
  gchar* file = g_build_filename(cache_folder.c_str(), ("background-" + d.label).c_str(), nullptr);
  auto* state = new Cover{d.first_frame, std::nullopt, false, d.placeholder ? GtkShell::page_uri(d.page) : "", d.label,
                          file};
  g_free(file);
  if (!state->frame) state->colour = remembered_colour(state->remembered);
  g_object_set_data_full(G_OBJECT(cover), "quarvel-cover", state,
                         [](gpointer data) { delete static_cast<Cover*>(data); });
  g_signal_connect(cover, "draw", G_CALLBACK(on_draw), nullptr);
  record.cover = cover;
  g_signal_connect_object(record.window, "realize", G_CALLBACK(on_realize), cover, G_CONNECT_AFTER);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), cover);
  g_signal_connect_object(overlay, "size-allocate", G_CALLBACK(on_view_place), cover, GConnectFlags(0));
  return overlay;
}

void cover_view(WindowRecord& record) {
  GtkWidget* cover = record.cover;
  gtk_container_add(GTK_CONTAINER(gtk_widget_get_parent(cover)), GTK_WIDGET(record.view));
  // Disconnected with the cover, whichever of the widgets goes first.
  g_signal_connect_object(record.view, "load-changed", G_CALLBACK(on_load_changed), cover, GConnectFlags(0));
  g_signal_connect_object(record.view, "load-failed", G_CALLBACK(on_load_failed), cover, GConnectFlags(0));
  g_signal_connect_object(record.view, "web-process-terminated", G_CALLBACK(on_process_gone), cover, GConnectFlags(0));
  g_signal_connect_object(record.view, "map", G_CALLBACK(on_view_mapped), cover, G_CONNECT_AFTER);
}

}  // namespace quarvel::shell::gtk
