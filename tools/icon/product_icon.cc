/*
 * Computes each pixel independently from distance formulas, with no drawing library. The pixel
 * centre is mapped back into layout units, where the tile's coverage, the gradient colour and the
 * white shapes are evaluated. Coverage goes only into alpha, while the shapes blend the colour
 * towards white.
 */
#include "product_icon.h"

#include <algorithm>
#include <cmath>

namespace quarvel::tools {

std::string draw_product_icon(int width, int height) {
  // The picture is laid out in units of the 256 x 198 original.
  constexpr double kWidth = 256, kHeight = 198, kRadius = 36;
  // The tighter axis sets the scale: a 256 x 256 canvas gives scale 1, left 0 and top 29.
  const double scale = std::min(width / kWidth, height / kHeight);
  const double left = (width - kWidth * scale) / 2, top = (height - kHeight * scale) / 2;
  const double cx = kWidth / 2, cy = kHeight / 2;

  std::string rgba(static_cast<size_t>(width) * height * 4, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double px = (x + 0.5 - left) / scale, py = (y + 0.5 - top) / scale;
      // Signed distance to the rounded rectangle, for edges soft over one pixel.
      double qx = std::fabs(px - cx) - (cx - kRadius), qy = std::fabs(py - cy) - (cy - kRadius);
      double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - kRadius;
      // Multiplying by scale turns units into pixels, so alpha is 0.5 on the edge and reaches 1
      // half a pixel inside.
      double alpha = std::clamp(0.5 - outside * scale, 0.0, 1.0);
      double t = (px / kWidth + py / kHeight) / 2;  // 135 degree gradient
      double r = t < 0.5 ? 0x1e + (0x2a - 0x1e) * t * 2 : 0x2a + (0x7e - 0x2a) * (t - 0.5) * 2;
      double g = t < 0.5 ? 0x3c + (0x52 - 0x3c) * t * 2 : 0x52 + (0x22 - 0x52) * (t - 0.5) * 2;
      double b = t < 0.5 ? 0x72 + (0x98 - 0x72) * t * 2 : 0x98 + (0xce - 0x98) * (t - 0.5) * 2;
      // Stretching y by 1.6 makes the ring an ellipse, 62 units by 38.75.
      double d = std::hypot(px - cx, (py - cy) * 1.6);
      double ring = std::clamp(1.0 - std::fabs(d - 62) / 7, 0.0, 1.0);
      double core = std::clamp((26 - std::hypot(px - cx, py - cy)) * scale / 2, 0.0, 1.0);
      double dots = 0;
      for (double angle : {0.6, 2.7, 4.6}) {
        // Dividing by the same 1.6 keeps the dots centred on the ring.
        double dx = cx + 62 * std::cos(angle), dy = cy + 62 / 1.6 * std::sin(angle);
        dots = std::max(dots, std::clamp((11 - std::hypot(px - dx, py - dy)) * scale / 2, 0.0, 1.0));
      }
      // Taking the maximum, not the sum, keeps overlapping shapes within 1.
      double white = std::max({ring * 0.85, core, dots});
      unsigned char* p = reinterpret_cast<unsigned char*>(&rgba[(static_cast<size_t>(y) * width + x) * 4]);
      p[0] = static_cast<unsigned char>(r + (255 - r) * white);
      p[1] = static_cast<unsigned char>(g + (255 - g) * white);
      p[2] = static_cast<unsigned char>(b + (255 - b) * white);
      // Colour is not premultiplied by alpha.
      p[3] = static_cast<unsigned char>(alpha * 255);
    }
  }
  return rgba;
}

}  // namespace quarvel::tools
