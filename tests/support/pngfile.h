// Reading back the PNGs the capture display writes, for the tests that look
// at them: 8-bit RGB, as the capture writes them, and nothing else.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pngfile {

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

// False, and `out` empty, for a file that cannot be read or decoded, or that
// is not 8-bit RGB (palette, grey, alpha, 16-bit).
inline bool Read(const std::string& path, Rgb& out) {
  out = Rgb{};
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path.c_str())) return false;
  // What the file holds, before any conversion.
  const bool rgb8 = pi.format == PNG_FORMAT_RGB;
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

}  // namespace pngfile
