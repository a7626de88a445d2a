// Build-time tool: the product icon as PNG files laid out as an icon theme.
//
//   make_icons OUTPUT_DIR NAME SIZE...
//
// A SIZE "N" makes OUTPUT_DIR/NxN/apps/NAME.png, N x N pixels; "N@2" makes
// OUTPUT_DIR/NxN@2/apps/NAME.png, 2N x 2N pixels, for doubled screens.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>

#include "icon/product_icon.h"

namespace {

bool write_png(const std::filesystem::path& path, int size) {
  std::string rgba = quarvel::tools::draw_product_icon(size, size);
  // The pixbuf borrows the pixels without copying them, and the null destroy function leaves them
  // to `rgba`, which must outlive it. Rows are size * 4 bytes apart, with no padding.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgba.data()), GDK_COLORSPACE_RGB,
                                               TRUE, 8, size, size, size * 4, nullptr, nullptr);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, "compression", "9", nullptr);
  if (!saved) {
    std::cerr << "make_icons: " << path.string() << ": " << error->message << "\n";
    g_error_free(error);
  }
  g_object_unref(pixbuf);
  return saved;
}

}  // namespace

// Exits with 2 for bad arguments and 1 for a failed write. Sizes are handled one by one, so icons
// written before a bad size stay on disk.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: make_icons OUTPUT_DIR NAME SIZE...\n";
    return 2;
  }
  std::filesystem::path output = argv[1];
  std::string name = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string_view size_text = argv[i];
    bool doubled = size_text.ends_with("@2");
    if (doubled) size_text.remove_suffix(2);
    int size = 0;
    auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    // Comparing `end` rejects trailing text such as "32x". The bounds apply to N before doubling,
    // so "1024@2" passes and makes 2048 pixels.
    if (error != std::errc() || end != size_text.data() + size_text.size() || size < 16 || size > 1024) {
      std::cerr << "make_icons: not an icon size: " << argv[i] << "\n";
      return 2;
    }
    std::string folder = std::to_string(size) + "x" + std::to_string(size) + (doubled ? "@2" : "");
    std::filesystem::path dir = output / folder / "apps";
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    // Tests the error code, not the return value, which is also false when the folder already
    // exists, as on a second run.
    if (made) {
      std::cerr << "make_icons: " << dir.string() << ": " << made.message() << "\n";
      return 1;
    }
    if (!write_png(dir / (name + ".png"), doubled ? size * 2 : size)) return 1;
  }
  return 0;
}
