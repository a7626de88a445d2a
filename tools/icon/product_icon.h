#pragma once

#include <string>

namespace quarvel::tools {

// The product icon: a rounded tile in the splash page's gradient, an orbit
// ring and three isotope dots. The tile keeps the 256 x 198 proportions of
// the icon compiled into the shell, scaled to fit and centred in a canvas of
// any size; the rest is transparent. RGBA, 8 bits a channel, rows top down.
std::string draw_product_icon(int width, int height);

}  // namespace quarvel::tools
