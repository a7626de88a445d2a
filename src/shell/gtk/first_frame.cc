// A window's first frame on GTK: a cover over the web view, drawn natively
// (the description's first frame, or a plain colour), until the runtime
// lifts it. It is also the X window's background, so that the moment
// between the map and the toolkit's first draw shows it too.

#include <optional>
#include <string>

#include "shell/first_frame.h"
#include "shell/gtk/gtk_native.h"

namespace quarvel::shell::gtk {
namespace {

// Takes what gdk_rgba_parse takes, such as "#fff", "white" or "rgb(1,2,3)"; anything else gives no
// colour.
std::optional<GdkRGBA> parse_colour(const std::string& css) {
  GdkRGBA colour;
  if (!gdk_rgba_parse(&colour, css.c_str())) return std::nullopt;
  return colour;
}

// A theme need not define this colour; paint then falls back to rendering the window's own style.
std::optional<GdkRGBA> theme_background(GtkWidget* widget) {
  GdkRGBA colour;
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_bg_color", &colour)) {
    return std::nullopt;
  }
  return colour;
}

// The caller frees the result.
PangoFontDescription* font_description(const Font& font) {
  // CSS quotes family names that hold spaces; Pango takes the list bare.
  std::string families;
  for (char c : font.family) {
    if (c != '\'' && c != '"') families += c;
  }
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, families.c_str());
  // An absolute size is in device units, so the font resolution does not scale it as it would
  // points: 16 becomes 16 * 1024 = 16384.
  pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
  pango_font_description_set_weight(description, static_cast<PangoWeight>(font.weight));
  return description;
}

LineBox line_metrics(PangoContext* context, const Font& font) {
  PangoFontDescription* description = font_description(font);
  PangoFontMetrics* metrics = pango_context_get_metrics(context, description, nullptr);
  LineBox line = line_box(pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE),
                          pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE),
                          pango_font_metrics_get_height(metrics) / double(PANGO_SCALE));
  pango_font_metrics_unref(metrics);
  pango_font_description_free(description);
  return line;
}

// The caller owns the result. The gradient line is computed for a box at the origin and then moved
// to x, y. A colour that does not parse becomes transparent, so one bad stop does not spoil the
// drawing.
cairo_pattern_t* pattern(const Gradient& gradient, double x, double y, double width, double height) {
  // A single stop is a plain colour, and no gradient line is needed for it.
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

// Takes over `source`: the context holds its own reference, so the caller's is dropped here.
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
  for (const PlacedRow& at : placed) {
    const FrameRow* row = at.row;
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

    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    TextPlace text = place_text(at, width, logical.width / double(PANGO_SCALE), line_metrics(context, row->font));
    fill(cr, pattern(row->fill, text.x, at.top, text.width, at.height));
    cairo_move_to(cr, text.x, text.baseline - pango_layout_get_baseline(layout) / double(PANGO_SCALE));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  g_object_unref(context);
}

void paint(const NativeWindow& window, GtkWidget* widget, cairo_t* cr, double width, double height) {
  if (window.description.first_frame) {
    draw_frame(*window.description.first_frame, cr, width, height);
  } else if (auto colour = window.colour ? window.colour : theme_background(widget)) {
    gdk_cairo_set_source_rgba(cr, &*colour);
    cairo_paint(cr);
  } else {
    gtk_render_background(gtk_widget_get_style_context(gtk_widget_get_toplevel(widget)), cr, 0, 0, width, height);
  }
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer native) {
  if (NativeWindow* window = static_cast<GtkNative*>(native)->of(widget)) {
    paint(*window, widget, cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  }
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
void set_window_background(const NativeWindow& window) {
  GdkWindow* gdk = gtk_widget_get_window(window.window);
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window.window));
  if (!gdk || !content) return;
  // The content and the view's place, whose widgets have no window of
  // their own: placed in the toplevel's window, shadow margin included.
  GtkAllocation area, place;
  gtk_widget_get_allocation(content, &area);
  gtk_widget_get_allocation(gtk_widget_get_parent(window.cover), &place);
  int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  // Of the window's own depth, or the X server takes no picture for it.
  bool alpha = gdk_visual_get_depth(gdk_window_get_visual(gdk)) == 32;
  cairo_surface_t* surface = gdk_window_create_similar_surface(
      gdk, alpha ? CAIRO_CONTENT_COLOR_ALPHA : CAIRO_CONTENT_COLOR, width, height);
  cairo_t* cr = cairo_create(surface);
  if (!alpha) area = {0, 0, width, height};  // no shadow to leave clear
  gtk_render_background(gtk_widget_get_style_context(window.window), cr, area.x, area.y, area.width, area.height);
  cairo_rectangle(cr, place.x, place.y, place.width, place.height);
  cairo_clip(cr);
  cairo_translate(cr, place.x, place.y);
  if (window.description.first_frame) {
    draw_frame(*window.description.first_frame, cr, place.width, place.height);
  } else if (auto colour = window.colour ? window.colour : theme_background(window.cover)) {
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

std::optional<std::string> read_colour(const std::string& file) {
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &text, &length, nullptr)) return std::nullopt;
  std::optional<std::string> colour;
  if (length < 64) colour.emplace(text, length);  // longer is no colour of ours
  g_free(text);
  return colour;
}

// Written off the UI thread; a failure only costs the next run its colour.
void write_colour(const std::string& file, const std::string& css) {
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

void on_realize(GtkWidget* toplevel, gpointer native) {
  if (NativeWindow* window = static_cast<GtkNative*>(native)->of(toplevel)) set_window_background(*window);
}

// The window takes its size, and the view its place under the menu bar,
// before it maps.
void on_view_place(GtkWidget* place, GdkRectangle*, gpointer native) {
  NativeWindow* window = static_cast<GtkNative*>(native)->of(place);
  if (window && gtk_widget_get_realized(window->window) && gtk_widget_get_visible(window->cover)) {
    set_window_background(*window);
  }
}

}  // namespace

GtkWidget* GtkNative::make_cover(NativeWindow& window) {
  GtkWidget* cover = gtk_drawing_area_new();
  tag(cover, window.id);
  gchar* file = g_build_filename(cache_folder().c_str(), ("background-" + window.description.label).c_str(), nullptr);
  window.remembered = file;
  g_free(file);
  g_signal_connect(cover, "draw", G_CALLBACK(on_draw), this);
  window.cover = cover;
  g_signal_connect_after(window.window, "realize", G_CALLBACK(on_realize), this);

  GtkWidget* overlay = gtk_overlay_new();
  tag(overlay, window.id);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), cover);
  g_signal_connect(overlay, "size-allocate", G_CALLBACK(on_view_place), this);
  return overlay;
}

void GtkNative::lift_cover(WindowId id) {
  if (NativeWindow* window = find(id)) gtk_widget_hide(window->cover);
}

std::optional<std::string> GtkNative::kept_background(WindowId id) {
  NativeWindow* window = find(id);
  return window ? read_colour(window->remembered) : std::nullopt;
}

void GtkNative::keep_background(WindowId id, const std::string& css) {
  if (NativeWindow* window = find(id)) write_colour(window->remembered, css);
}

bool GtkNative::show_background(WindowId id, const std::string& css) {
  NativeWindow* window = find(id);
  auto colour = parse_colour(css);
  if (!window || !colour || colour->alpha < 1) return false;
  window->colour = colour;
  set_window_background(*window);
  gtk_widget_queue_draw(window->cover);
  return true;
}

void GtkNative::ask_paint_report(WindowId id) {
  NativeWindow* window = find(id);
  if (!window || !window->view) return;
  webkit_web_view_evaluate_javascript(window->view, "globalThis.quarvelReportPaint?.()", -1, kShellWorld, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace quarvel::shell::gtk
