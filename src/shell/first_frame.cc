/*
 * Plain layout arithmetic that leaves font measuring to its caller. place_rows stacks the rows,
 * then place_text combines one placed row with the result of line_box to position its text.
 * gradient_line stands apart and uses only its arguments.
 */
#include "shell/first_frame.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quarvel::shell {

// The results point into `frame`, which must outlive them with its rows unmoved. Footer rows
// follow the column's, lowest first.
std::vector<PlacedRow> place_rows(const FirstFrame& frame, double height,
                                  const std::function<double(const Font&)>& line_height) {
  auto box = [&](const FrameRow& row) { return std::max(row.min_height, line_height(row.font)); };
  std::vector<PlacedRow> placed;

  double column = 0;
  for (const auto& row : frame.column) column += row.space_above + box(row) + row.space_below;
  double y = (height - column) / 2;
  for (const auto& row : frame.column) {
    y += row.space_above;
    placed.push_back({&row, y, box(row)});
    y += box(row) + row.space_below;
  }

  y = height;
  for (const auto& row : frame.footer) {
    y -= row.space_below + box(row);
    placed.push_back({&row, y, box(row)});
    y -= row.space_above;
  }
  return placed;
}

LineBox line_box(double ascent, double descent, double line_height) {
  ascent = std::round(ascent);
  descent = std::round(descent);
  // Clamped at zero, so a line height below ascent plus descent cannot shrink the box.
  double gap = std::max(0.0, std::round(line_height) - ascent - descent);
  return {ascent + descent + gap, gap / 2 + ascent};
}

TextPlace place_text(const PlacedRow& placed, double width, double advance, const LineBox& line) {
  double text_width = advance + placed.row->letter_spacing;
  return {(width - text_width) / 2, placed.top + (placed.height - line.height) / 2 + line.baseline, text_width};
}

GradientLine gradient_line(double angle, double width, double height) {
  // The line runs through the centre; its length makes the corners that it
  // points from and to fall exactly on its ends.
  double radians = angle * std::numbers::pi / 180;
  // Window y grows downwards, hence the minus: 0 degrees gives (0, -1), which is up.
  double dx = std::sin(radians), dy = -std::cos(radians);
  // Half the box's extent along the direction: 250 for 90 degrees on 500 x 350.
  double half = (std::fabs(width * dx) + std::fabs(height * dy)) / 2;
  double cx = width / 2, cy = height / 2;
  return {cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half};
}

}  // namespace quarvel::shell
