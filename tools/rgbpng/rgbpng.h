// An 8-bit RGB or RGBA PNG written a row at a time, for the programs that
// draw pictures of their own (the scene previews, the icons, the window
// tests' pictures).  The player's own PNGs are palette pictures and are
// written where they are made.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace rgbpng {

// `row(y, out)` fills row y: width * channels bytes (3: RGB, 4: RGBA).
// `level` is zlib's, -1 for libpng's default.  False when the file cannot be
// made or written whole.
inline bool Write(const std::string& path, int width, int height, int channels,
                  const std::function<void(int y, uint8_t* out)>& row, int level = -1) {
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> line(size_t(width) * size_t(channels));
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (level >= 0) png_set_compression_level(png, level);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    row(y, line.data());
    png_write_row(png, line.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

}  // namespace rgbpng
