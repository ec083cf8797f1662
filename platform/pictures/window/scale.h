// Where the picture goes in a window and how it is scaled there, apart from
// SDL so that tests can look at every pixel: the 4:3 box, the whole factor
// of the first step, and both steps done on the CPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vpc::dev {

struct BoxRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The largest 4:3 box in a w x h area, centred; 320x200 and 320x400 pictures
// alike fill it, as on the monitor they were made for.
BoxRect Box43(int w, int h);
// The largest box of shape aw:ah in a w x h area, centred: a picture's box,
// its width times its pixel's width to its height times its pixel's height
// (the system's 320x200 and 320x400 give 4:3).
BoxRect BoxOf(int w, int h, int64_t aw, int64_t ah);
BoxRect PictureBox(int w, int h, int pic_w, int pic_h, int pixel_x, int pixel_y);

// The first step's whole factor: the largest that keeps `src` pixels within
// `box`, at least 1 (a box smaller than the picture is only filtered).
int WholeFactor(int box, int src);

// One axis of both steps: output pixel i is source pixel a[i] blended with
// b[i] by w[i]/256 (w 0: a[i] alone).  The whole factor repeats each source
// pixel; the linear step samples that at the output's pixel centres, so
// only where two source pixels meet does an output pixel blend them.
struct Axis {
  std::vector<uint16_t> a, b, w;
};
Axis MakeAxis(int src, int out);

// The picture (RGB, 3 bytes a pixel, sw x sh) scaled to ow x oh into 32-bit
// pixels 0x00RRGGBB, `pitch` pixels from one row to the next.  The tables
// and rows it keeps between calls make a picture of the same sizes cheap.
class SharpScaler {
 public:
  void Scale(const uint8_t* rgb, int sw, int sh, uint32_t* out, int ow, int oh, size_t pitch);

 private:
  int sw_ = 0, sh_ = 0, ow_ = 0, oh_ = 0;
  Axis x_, y_;
  std::vector<uint32_t> lines_;  // each source line at the output's width
};

}  // namespace vpc::dev
