// Reading back the PNGs the capture display writes, for the tests that look
// at them: 8-bit indexed with the picture's palette, as the capture writes
// them, read either as RGB (the colours a viewer sees) or as they are.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pngfile {

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

// False, and `out` empty, for a file that cannot be read or decoded, or that
// is neither 8-bit RGB nor 8-bit indexed without transparency (grey, alpha,
// 16-bit); an indexed picture comes out through its palette.
inline bool Read(const std::string& path, Rgb& out) {
  out = Rgb{};
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path.c_str())) return false;
  // What the file holds, before any conversion.
  const bool rgb8 = pi.format == PNG_FORMAT_RGB || pi.format == (PNG_FORMAT_RGB | PNG_FORMAT_FLAG_COLORMAP);
  pi.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> buf(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, buf.data(), 0, nullptr) || !rgb8) {
    png_image_free(&pi);
    return false;
  }
  out.width = int(pi.width);
  out.height = int(pi.height);
  out.rgb = std::move(buf);
  return true;
}

struct Indexed {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;   // width * height palette indices
  std::vector<uint8_t> palette;  // entries x (r, g, b)
};

// The file as stored: false unless it is 8-bit indexed (colour type 3, bit
// depth 8, not interlaced, no transparency).
inline bool ReadIndexed(const std::string& path, Indexed& out) {
  out = Indexed{};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_info(png, info);
    png_colorp colours = nullptr;
    int n = 0;
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) == 8 &&
        png_get_interlace_type(png, info) == PNG_INTERLACE_NONE && !png_get_valid(png, info, PNG_INFO_tRNS) &&
        png_get_PLTE(png, info, &colours, &n) != 0) {
      out.width = int(png_get_image_width(png, info));
      out.height = int(png_get_image_height(png, info));
      out.pixels.resize(size_t(out.width) * size_t(out.height));
      for (int y = 0; y < out.height; ++y)
        png_read_row(png, out.pixels.data() + size_t(y) * size_t(out.width), nullptr);
      for (int i = 0; i < n; ++i) {
        out.palette.push_back(colours[i].red);
        out.palette.push_back(colours[i].green);
        out.palette.push_back(colours[i].blue);
      }
      ok = true;
    }
  }
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(f);
  if (!ok) out = Indexed{};
  return ok;
}

}  // namespace pngfile
