// PNG previews of a scene's frames, for looking at the drawing while working
// on it (mkflics --png DIR).
#include <png.h>

#include <cstdio>
#include <string>

#include "tools/mkflics/scenes.h"

namespace mkflics {

// Expands palette indices to RGB row by row, and returns false if the file cannot be opened or
// libpng reports an error.
bool WritePng(const std::string& path, const Picture& p) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng signals an error by jumping back to this point, so a failed write further down also
  // ends here, where the structs and the file are released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  const int w = p.canvas.width, h = p.canvas.height;
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const auto& e = p.pal[p.canvas.Get(x, y)];
      // Widens 6-bit components to 8 bits by repeating the top two bits at the bottom, so 0 stays
      // 0 and 63 becomes 252 | 3 = 255.
      for (int k = 0; k < 3; k++)
        row[size_t(x) * 3 + size_t(k)] = uint8_t((e[size_t(k)] << 2) | (e[size_t(k)] >> 4));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

}  // namespace mkflics
