/*
 * Fits a picture into a window and resamples it on the CPU. The box functions yield only a
 * position and size. SharpScaler::Scale takes the output size and asks MakeAxis for one table per
 * axis, which folds the whole-factor repeat and the linear filter into a single lookup, so the
 * enlarged picture is never stored. Scale then works across each source line first and down the
 * columns second.
 */
#include "platform/pictures/window/scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vpc::dev {

BoxRect BoxOf(int w, int h, int64_t aw, int64_t ah) {
  BoxRect b;
  if (w <= 0 || h <= 0 || aw <= 0 || ah <= 0) return b;
  // Cross-multiplying compares the shapes without rounding. For 4:3 in 640x400, 1920 > 1600, so
  // height limits: the box is 533x400 at x = 53.
  if (int64_t(w) * ah <= int64_t(h) * aw) {
    b.w = w;
    b.h = std::max(1, int(std::lround(double(w) * double(ah) / double(aw))));
  } else {
    b.h = h;
    b.w = std::max(1, int(std::lround(double(h) * double(aw) / double(ah))));
  }
  b.w = std::min(b.w, w);
  b.h = std::min(b.h, h);
  b.x = (w - b.w) / 2;
  b.y = (h - b.h) / 2;
  return b;
}

BoxRect Box43(int w, int h) { return BoxOf(w, h, 4, 3); }

BoxRect PictureBox(int w, int h, int pic_w, int pic_h, int pixel_x, int pixel_y) {
  if (pic_w <= 0 || pic_h <= 0 || pixel_x <= 0 || pixel_y <= 0) return Box43(w, h);
  // Pixels of 5:6 make 320x200 into 1600:1200, which is 4:3.
  return BoxOf(w, h, int64_t(pic_w) * pixel_x, int64_t(pic_h) * pixel_y);
}

int WholeFactor(int box, int src) { return src > 0 ? std::max(1, box / src) : 1; }

Axis MakeAxis(int src, int out) {
  Axis ax;
  if (src <= 0 || out <= 0) return ax;
  const int f = WholeFactor(out, src);
  const int mid = src * f;  // the first step's size
  ax.a.resize(size_t(out));
  ax.b.resize(size_t(out));
  ax.w.resize(size_t(out));
  for (int i = 0; i < out; ++i) {
    // Output pixel i's centre in the first step's pixels.
    double u = (i + 0.5) * mid / out - 0.5;
    // When out exceeds mid, the outermost centres fall outside the first step's pixels.
    u = std::clamp(u, 0.0, double(mid - 1));
    const int i0 = int(std::floor(u));
    const int i1 = std::min(i0 + 1, mid - 1);
    const int a = i0 / f, b = i1 / f;
    // For src 2 and out 5, f is 2 and mid 4: i = 1 gives u = 0.7, inside source pixel 0, so no
    // blend; i = 2 gives u = 1.5, across the seam, so w = 128.
    int w = a == b ? 0 : int(std::lround((u - i0) * 256));
    // A fraction that rounds up to 256 becomes b alone, keeping w within 0..255.
    ax.a[size_t(i)] = uint16_t(w == 256 ? b : a);
    ax.b[size_t(i)] = uint16_t(b);
    ax.w[size_t(i)] = uint16_t(w == 256 ? 0 : w);
  }
  return ax;
}

namespace {

inline uint32_t Blend(uint32_t p, uint32_t q, uint32_t w) {
  const uint32_t v = 256 - w;
  // The weights sum to 256, so blue's product stays below bit 16 and cannot carry into red.
  const uint32_t rb = ((p & 0xFF00FF) * v + (q & 0xFF00FF) * w) >> 8;
  const uint32_t g = ((p & 0x00FF00) * v + (q & 0x00FF00) * w) >> 8;
  return (rb & 0xFF00FF) | (g & 0x00FF00);
}

inline uint32_t Pack(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

}  // namespace

void SharpScaler::Scale(const uint8_t* rgb, int sw, int sh, uint32_t* out, int ow, int oh, size_t pitch) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return;
  // Must run before the stored sizes are overwritten below.
  if (sw != sw_ || ow != ow_) x_ = MakeAxis(sw, ow);
  if (sh != sh_ || oh != oh_) y_ = MakeAxis(sh, oh);
  sw_ = sw, sh_ = sh, ow_ = ow, oh_ = oh;
  lines_.resize(size_t(sh) * size_t(ow));
  // Every source line at the output's width first: an output row is then
  // one of them, or two of them blended.
  for (int y = 0; y < sh; ++y) {
    const uint8_t* src = rgb + size_t(y) * size_t(sw) * 3;
    uint32_t* line = &lines_[size_t(y) * size_t(ow)];
    for (int x = 0; x < ow; ++x) {
      const uint32_t p = Pack(src + size_t(x_.a[size_t(x)]) * 3);
      const uint32_t w = x_.w[size_t(x)];
      line[x] = w == 0 ? p : Blend(p, Pack(src + size_t(x_.b[size_t(x)]) * 3), w);
    }
  }
  for (int y = 0; y < oh; ++y) {
    uint32_t* row = out + size_t(y) * pitch;
    const uint32_t* p = &lines_[size_t(y_.a[size_t(y)]) * size_t(ow)];
    const uint32_t w = y_.w[size_t(y)];
    if (w == 0) {
      std::memcpy(row, p, size_t(ow) * 4);
      continue;
    }
    const uint32_t* q = &lines_[size_t(y_.b[size_t(y)]) * size_t(ow)];
    for (int x = 0; x < ow; ++x) row[x] = Blend(p[x], q[x], w);
  }
}

}  // namespace vpc::dev
