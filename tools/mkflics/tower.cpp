// tower400.flc: a 320x400 night scene.  A glass lift climbs the side of a
// tower and comes down again while the beacon on the mast blinks.
#include <cmath>

#include "tools/mkflics/scenes.h"

namespace mkflics {
namespace {

constexpr int kFrames = 40;
// Each ramp occupies its count of entries from its start, here 1..32; ranges must stay disjoint,
// or a later entry in MakePalette overwrites an earlier one.
constexpr int kSky = 1, kSkyn = 32;
constexpr int kStone = 40, kStonen = 24;
constexpr int kWindow = 70, kDarkwin = 71;
constexpr int kGlass = 80, kGlassn = 8;
constexpr int kCar = 96, kCarn = 16;
constexpr int kStar = 120, kMoon = 121, BEACON_ON = 122, BEACON_OFF = 123;
constexpr int kGround = 130, kGroundn = 16;

Palette MakePalette() {
  Palette p{};
  Ramp(p, kSky, kSkyn, Rgb{0, 0, 4}, Rgb{10, 6, 22});
  Ramp(p, kStone, kStonen, Rgb{4, 4, 6}, Rgb{30, 28, 34});
  p[kWindow] = {60, 50, 24};
  p[kDarkwin] = {6, 6, 12};
  Ramp(p, kGlass, kGlassn, Rgb{4, 10, 14}, Rgb{20, 36, 44});
  Ramp(p, kCar, kCarn, Rgb{10, 4, 2}, Rgb{63, 44, 20});
  p[kStar] = {58, 58, 63};
  p[kMoon] = {60, 60, 52};
  p[BEACON_ON] = {63, 8, 8};
  p[BEACON_OFF] = {16, 2, 2};
  Ramp(p, kGround, kGroundn, Rgb{2, 4, 2}, Rgb{8, 14, 8});
  return p;
}

// Depends on nothing but its arguments, so a window at a given position keeps its state from frame
// to frame.
uint32_t Hash(uint32_t a, uint32_t b) {
  uint32_t h = (a + 1) * 0x9E3779B1u ^ (b + 3) * 0x85EBCA77u;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  return h ^ (h >> 16);
}

}  // namespace

Scene Tower() {
  Scene sc{0xAF12, 320, 400, 60, {}};
  // One palette serves all frames, so only the first frame gets a colour map; the beacon blinks by
  // changing palette index instead.
  const Palette pal = MakePalette();
  for (int f = 0; f < kFrames; f++) {
    Picture pic{Canvas(320, 400), pal};
    Canvas& c = pic.canvas;
    for (int y = 0; y < 360; y++) c.Fill(0, y, 320, y + 1, Shade(kSky, kSkyn, y / 360.0));
    // Reseeded in every frame so that the stars stay put; the moon and tower, drawn later, cover
    // those behind them.
    Lcg r(0x70E7u);
    for (int k = 0; k < 60; k++) {
      int x = int(r.Next() % 320), y = int(r.Next() % 300);
      c.Plot(x, y, kStar);
    }
    c.Disc(260, 60, 18, kMoon);
    c.Disc(268, 54, 16, Shade(kSky, kSkyn, 54 / 360.0));  // a crescent
    for (int y = 360; y < 400; y++) c.Fill(0, y, 320, y + 1, Shade(kGround, kGroundn, (y - 360) / 40.0));
    // The tower: lit from the left, stepped in at two heights.
    struct Tier {
      int x0, x1, y0;
    };
    const Tier tiers[] = {{100, 200, 250}, {110, 190, 140}, {122, 178, 60}};
    for (int t = 0; t < 3; t++) {
      const Tier& tr = tiers[t];
      // Tiers run from the bottom up, each ending where the one below begins: rows 250..379,
      // 140..249, then 60..139.
      int y1 = t == 0 ? 380 : tiers[t - 1].y0;
      for (int x = tr.x0; x < tr.x1; x++) {
        double u = (x - tr.x0 + 0.5) / (tr.x1 - tr.x0);
        c.Fill(x, tr.y0, x + 1, y1, Shade(kStone, kStonen, 0.8 - 0.6 * u));
      }
      c.Fill(tr.x0 - 2, tr.y0, tr.x1 + 2, tr.y0 + 3, Shade(kStone, kStonen, 0.95));
      // The loop bounds keep windows whole: in the lowest tier the last row starts at 356, as 372
      // + 8 would reach y1 = 380.
      for (int wy = tr.y0 + 10; wy + 8 < y1; wy += 16)
        for (int wx = tr.x0 + 8; wx + 6 < tr.x1; wx += 14) {
          bool on = Hash(uint32_t(wx), uint32_t(wy)) % 3 != 0;
          c.Fill(wx, wy, wx + 6, wy + 8, on ? kWindow : kDarkwin);
        }
    }
    // Mast and beacon.
    c.Fill(148, 20, 152, 60, Shade(kStone, kStonen, 0.6));
    // Five frames on, five off: frame 39 is off and frame 0 on, so the rhythm holds across the
    // loop.
    c.Disc(150, 18, 4, (f / 5) % 2 ? BEACON_OFF : BEACON_ON);
    // The lift shaft on the right, and the car in it.
    for (int x = 200; x < 218; x++) c.Fill(x, 140, x + 1, 380, Shade(kGlass, kGlassn, (x - 200) / 18.0));
    for (int y = 150; y < 380; y += 20) c.Fill(200, y, 218, y + 1, Shade(kGlass, kGlassn, 1.0));
    // Climbs from 0 to 1 at frame 20, then falls to 0.05 at frame 39, one step short of frame 0,
    // so the loop closes without a repeated frame.
    double t = f < kFrames / 2 ? double(f) / (kFrames / 2) : double(kFrames - f) / (kFrames / 2);
    // Rows count downwards, so the car's top goes from 352 up to 152, and its 24 rows stay within
    // the shaft's 140..379.
    int carY = 352 - int(std::lround(200 * Smooth(t)));
    for (int x = 202; x < 216; x++)
      c.Fill(x, carY, x + 1, carY + 24, Shade(kCar, kCarn, 1.0 - (x - 202) / 16.0));
    c.Fill(204, carY + 4, 214, carY + 12, kWindow);
    c.Fill(208, 140, 209, carY, Shade(kStone, kStonen, 0.3));  // cable
    sc.frames.push_back(std::move(pic));
  }
  return sc;
}

}  // namespace mkflics
