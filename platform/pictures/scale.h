// A picture's scale, for the exporter and the player's 4:3 screenshot: as
// it is, or by whole factors per axis to its smallest 4:3 size.  It lives
// with the pictures, below both, so neither reaches up into the other.
#pragma once

#include <numeric>

namespace vpc {

// As they are, or by whole factors per axis to their smallest 4:3 size
// (320x200 and 320x400, the system's sizes, whose pixels are not square;
// every other size keeps its shape); a number N > 0 is N times that.
constexpr int kScaleNone = 0, kScale43 = -1;
// The factors `scale` gives a picture of width x height whose pixels have
// the shape pixel_x : pixel_y (0 : 0 when not told: the system's two sizes'
// 5:6 and 5:3, every other size square).  A shape of whole factors up to 16
// each is taken as it is (5:6 is 5 x 6); any other, square.
inline void ScaleFactors(int scale, int width, int height, int pixel_x, int pixel_y, int& x, int& y) {
  x = y = 1;
  if (scale == kScaleNone) return;
  if (pixel_x <= 0 || pixel_y <= 0) {
    pixel_x = pixel_y = 1;
    if (width == 320 && height == 200) pixel_x = 5, pixel_y = 6;
    if (width == 320 && height == 400) pixel_x = 5, pixel_y = 3;
  }
  const int g = std::gcd(pixel_x, pixel_y);
  if (pixel_x / g <= 16 && pixel_y / g <= 16) {
    x = pixel_x / g;
    y = pixel_y / g;
  }
  if (scale > 0) {
    x *= scale;
    y *= scale;
  }
}

}  // namespace vpc
