// The window's scaling on the CPU, pixel by pixel: the 4:3 box, the whole
// factor, and both steps at sizes that are whole multiples, near them, and
// far from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/pictures/window/scale.h"
#include "tests/platform/pictures/box_measure.h"

namespace {

using boxtest::Rgb;
using vpc::dev::Box43;
using vpc::dev::BoxRect;
using vpc::dev::SharpScaler;
using vpc::dev::WholeFactor;

// The expected sizes are rounded to the nearest pixel and the offsets cut down. 641x479 is limited
// by its height: 479 * 4 / 3 = 638.67 gives a width of 639, and (641 - 639) / 2 puts x at 1.
TEST(WindowScale, TheBoxIsTheLargest43AreaCentred) {
  struct Case {
    int w, h;
    BoxRect box;
  } cases[] = {
      {960, 720, {0, 0, 960, 720}},       {1280, 960, {0, 0, 1280, 960}}, {1100, 600, {150, 0, 800, 600}},
      {700, 900, {0, 187, 700, 525}},     {641, 479, {1, 0, 639, 479}},   {1, 1, {0, 0, 1, 1}},
      {1920, 1080, {240, 0, 1440, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const BoxRect b = Box43(c.w, c.h);
    EXPECT_EQ(b.x, c.box.x);
    EXPECT_EQ(b.y, c.box.y);
    EXPECT_EQ(b.w, c.box.w);
    EXPECT_EQ(b.h, c.box.h);
  }
  // A picture's own box: its size times its pixel's shape.
  struct Shape {
    // px:py is one pixel's width to its height, so the shape to fit is pw * px by ph * py: 400x280
    // at 5:6 is 2000:1680, which at 480 high is 571.4 wide, rounded to 571.
    int w, h, pw, ph, px, py;
    BoxRect box;
  } shapes[] = {
      {1280, 960, 320, 200, 5, 6, {0, 0, 1280, 960}},  {1280, 960, 320, 400, 5, 3, {0, 0, 1280, 960}},
      {1280, 960, 100, 100, 1, 1, {160, 0, 960, 960}}, {1280, 960, 2048, 16, 1, 1, {0, 475, 1280, 10}},
      {640, 480, 640, 480, 1, 1, {0, 0, 640, 480}},    {640, 480, 400, 280, 5, 6, {34, 0, 571, 480}},
      {640, 480, 7, 3, 1, 1, {0, 103, 640, 274}},
  };
  for (const Shape& c : shapes) {
    SCOPED_TRACE(std::to_string(c.pw) + "x" + std::to_string(c.ph) + " in " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    const BoxRect b = vpc::dev::PictureBox(c.w, c.h, c.pw, c.ph, c.px, c.py);
    EXPECT_EQ(b.w, c.box.w);
    EXPECT_EQ(b.h, c.box.h);
    // An odd pixel left over goes to the right or the bottom: 640 - 571 = 69 is 34 on the left and
    // 35 on the right.
    EXPECT_EQ(b.x, (c.w - b.w) / 2);
    EXPECT_EQ(b.y, (c.h - b.h) / 2);
  }
  // The factor is the whole part of output lines over source lines, but never below 1: 720 / 200 =
  // 3.6 gives 3, 720 / 400 = 1.8 gives 1.
  EXPECT_EQ(WholeFactor(720, 200), 3);
  EXPECT_EQ(WholeFactor(720, 400), 1);
  EXPECT_EQ(WholeFactor(960, 400), 2);
  EXPECT_EQ(WholeFactor(100, 200), 1) << "smaller than the picture: filtered only";
}

// `pattern` (source x, y -> colour) at 320 x lines, scaled to ow x oh.
std::vector<uint32_t> Scaled(int lines, int ow, int oh, const std::function<Rgb(int, int)>& pattern) {
  std::vector<uint8_t> rgb(size_t(320) * size_t(lines) * 3);
  for (int y = 0; y < lines; ++y) {
    for (int x = 0; x < 320; ++x) {
      const auto [r, g, b] = pattern(x, y);
      uint8_t* p = &rgb[(size_t(y) * 320 + size_t(x)) * 3];
      p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
    }
  }
  std::vector<uint32_t> out(size_t(ow) * size_t(oh));
  // A new scaler for each call, so no result depends on the sizes scaled before it. The last
  // argument equals the width: rows follow each other without padding, and callers index y * ow +
  // x.
  SharpScaler s;
  s.Scale(rgb.data(), 320, lines, out.data(), ow, oh, size_t(ow));
  return out;
}

Rgb Unpack(uint32_t p) { return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)}; }

TEST(WindowScale, LinesWithinAPixelOfEachOtherAndEdgesBlurredOnlyOverTheLastStep) {
  struct Case {
    int lines, ow, oh;
  } cases[] = {{200, 960, 720}, {400, 960, 720}, {200, 1280, 960}, {400, 1280, 960}, {200, 800, 600},
               {400, 800, 600}, {200, 640, 480}, {400, 639, 479},  {200, 320, 240},  {400, 1440, 1080}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines into " + std::to_string(c.ow) + "x" +
                 std::to_string(c.oh));
    // Stripes that vary along one axis only, so a single output column (x = 0) or row (y = 0)
    // shows every source line or column.
    const std::vector<uint32_t> rows =
        Scaled(c.lines, c.ow, c.oh, [](int, int y) { return boxtest::Stripe(y); });
    const std::vector<uint32_t> cols =
        Scaled(c.lines, c.ow, c.oh, [](int x, int) { return boxtest::Stripe(x); });
    std::vector<Rgb> down, along;
    for (int y = 0; y < c.oh; ++y) down.push_back(Unpack(rows[size_t(y) * size_t(c.ow)]));
    for (int x = 0; x < c.ow; ++x) along.push_back(Unpack(cols[size_t(x)]));
    const std::vector<double> h = boxtest::Heights(down), w = boxtest::Heights(along);
    // One height for each source line: none lost or merged with its neighbour. This must hold
    // before the extremes below are dereferenced, which an empty list would not allow.
    ASSERT_EQ(h.size(), size_t(c.lines));
    ASSERT_EQ(w.size(), 320u);
    const auto [hmin, hmax] = std::minmax_element(h.begin(), h.end());
    const auto [wmin, wmax] = std::minmax_element(w.begin(), w.end());
    EXPECT_LE(*hmax - *hmin, 1.0) << *hmin << ".." << *hmax;
    EXPECT_LE(*wmax - *wmin, 1.0) << *wmin << ".." << *wmax;

    const std::vector<uint32_t> blocks = Scaled(c.lines, c.ow, c.oh, boxtest::Block);
    // Down the middle of block column 20 (source columns 160..167), along
    // the middle of the block row at lines / 2.
    const size_t at_x = size_t(164.0 * c.ow / 320),
                 at_y = size_t(((c.lines / 2) / 8 * 8 + 4.0) * c.oh / c.lines);
    // For 200 lines into 960x720, at_x is 164 * 960 / 320 = 492; the block row starts at 100 / 8 *
    // 8 = 96 in whole numbers, so at_y is 100 * 720 / 200 = 360.
    std::vector<Rgb> bdown, balong;
    for (int y = 0; y < c.oh; ++y) bdown.push_back(Unpack(blocks[size_t(y) * size_t(c.ow) + at_x]));
    for (int x = 0; x < c.ow; ++x) balong.push_back(Unpack(blocks[at_y * size_t(c.ow) + size_t(x)]));
    const double sy = boxtest::LastStep(c.oh, c.lines), sx = boxtest::LastStep(c.ow, 320);
    // The 1e-9 keeps a rounding error just above a whole step from allowing one more pixel: a step
    // of 1.2 allows 2, one of 1.0 allows 1.
    EXPECT_LE(boxtest::WidestEdge(bdown), int(std::ceil(sy - 1e-9))) << sy;
    EXPECT_LE(boxtest::WidestEdge(balong), int(std::ceil(sx - 1e-9))) << sx;
    // Stricter than the bound above, which would still let one blended pixel pass at a step of 1.
    if (sy == 1.0) {
      EXPECT_EQ(boxtest::WidestEdge(bdown), 0) << "a whole multiple is copied, not blended";
    }
  }
}

}  // namespace
