#pragma once

// What a window shows from its first frame until its page has painted: a
// background and a few lines of text, drawn natively where the page puts
// them, so that the page takes over without a visible change. Colours and
// fonts are CSS texts, which each backend reads with its own toolkit.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::shell {

struct ColourStop {
  std::string colour;  // a CSS colour
  double offset = 0;   // 0 to 1 along the gradient line
};

// A CSS linear gradient; a single stop is a plain colour.
struct Gradient {
  double angle = 180;  // degrees, as CSS reads them: 0 points up, 90 right
  std::vector<ColourStop> stops;
};

struct Font {
  std::string family;  // a CSS family list
  double size = 16;    // px
  int weight = 400;
};

// One row of a column: `space_above`, then a line box as high as the
// font's normal line height (or `min_height`, when more), then
// `space_below`. The text is drawn centred in the line box; an empty text
// only takes its room.
struct FrameRow {
  double space_above = 0;
  Font font;
  double min_height = 0;
  double space_below = 0;
  std::string text;
  double letter_spacing = 0;  // px after every character, as CSS adds it
  Gradient fill;              // over the text's own box
};

struct FirstFrame {
  Gradient background;
  // Stacked from the top, the whole centred vertically in the window.
  std::vector<FrameRow> column;
  // Stacked upwards from the window's bottom edge.
  std::vector<FrameRow> footer;
};

// A row's line box in the window, in px.
struct PlacedRow {
  const FrameRow* row = nullptr;
  double top = 0;
  double height = 0;
};

// Where each row of `frame` goes in a window of `height` px, given the
// normal line height of a font (which only the backend can measure).
std::vector<PlacedRow> place_rows(const FirstFrame& frame, double height,
                                  const std::function<double(const Font&)>& line_height);

// A font's normal line box, from its ascent, descent and line height in px
// as the toolkit measures them, each part rounded as web engines round
// them: its height, and where the baseline sits in it.
struct LineBox {
  double height, baseline;
};
LineBox line_box(double ascent, double descent, double line_height);

// Where a row's text goes in a window `width` px wide: centred across it
// with CSS's letter spacing after its last character too (which `advance`,
// the toolkit's width of the laid-out text, leaves out), its baseline
// where `line` puts it in the row's line box.
struct TextPlace {
  double x, baseline, width;
};
TextPlace place_text(const PlacedRow& placed, double width, double advance, const LineBox& line);

// The start and end points of a CSS linear gradient of `angle` degrees over
// a `width` x `height` box at the origin: {x0, y0, x1, y1}.
struct GradientLine {
  double x0, y0, x1, y1;
};
GradientLine gradient_line(double angle, double width, double height);

}  // namespace quarvel::shell
