// bounce.fli: a shaded ball bounces on a tiled floor, squashing as it lands,
// its shadow growing and shrinking beneath it.
#include <cmath>

#include "tools/mkflics/scenes.h"

namespace mkflics {
namespace {

constexpr int kFrames = 36;
constexpr int kSky = 1, kSkyn = 24;
constexpr int kTileA = 32, kTileB = 48, TILEN = 16;
constexpr int kShadowA = 64, kShadowB = 65;
constexpr int kBall = 80, kBalln = 32;
constexpr int kHorizon = 100;

Palette MakePalette() {
  Palette p{};
  Ramp(p, kSky, kSkyn, Rgb{10, 20, 40}, Rgb{40, 50, 60});
  Ramp(p, kTileA, TILEN, Rgb{20, 20, 24}, Rgb{50, 50, 56});
  Ramp(p, kTileB, TILEN, Rgb{8, 16, 10}, Rgb{20, 40, 24});
  p[kShadowA] = {10, 10, 12};
  p[kShadowB] = {4, 8, 5};
  Ramp(p, kBall, kBalln, Rgb{12, 0, 4}, Rgb{63, 50, 56});
  return p;
}

}  // namespace

Scene Bounce() {
  Scene sc{0xAF11, 320, 200, 3, {}};
  const Palette pal = MakePalette();
  for (int f = 0; f < kFrames; f++) {
    Picture pic{Canvas(320, 200), pal};
    Canvas& c = pic.canvas;
    for (int y = 0; y < kHorizon; y++) c.Fill(0, y, 320, y + 1, Shade(kSky, kSkyn, y / double(kHorizon)));
    // Floor in perspective: tiles get wider and brighter towards us.
    for (int y = kHorizon; y < 200; y++) {
      double z = 40.0 / (y - kHorizon + 4);
      int row = int(std::floor(z * 4));
      double light = Clamp01((y - kHorizon) / 100.0);
      for (int x = 0; x < 320; x++) {
        int col = int(std::floor((x - 160) * z / 8.0 + 100));
        bool a = (row + col) % 2 == 0;
        c.Plot(x, y, Shade(a ? kTileA : kTileB, TILEN, light));
      }
    }
    // Height above the floor: a parabola per bounce, one bounce per cycle.
    double t = double(f) / kFrames;                // 0..1
    double hgt = 1.0 - (2 * t - 1) * (2 * t - 1);  // 0 at landing, 1 at the top
    const double r = 22, groundY = 160;
    double squash = f == 0 ? 0.7 : f == 1 || f == kFrames - 1 ? 0.88 : 1.0;
    double cy = groundY - r * squash - hgt * 110;
    double cx = 160;
    // Shadow: a flattened ellipse that shrinks as the ball rises.
    double sw = r * (1.3 - 0.6 * hgt), sh = 5 * (1.2 - 0.6 * hgt);
    for (int y = int(groundY - sh); y <= int(groundY + sh); y++)
      for (int x = int(cx - sw); x <= int(cx + sw); x++) {
        double dx = (x - cx) / sw, dy = (y - groundY) / sh;
        if (dx * dx + dy * dy > 1) continue;
        uint8_t under = c.Get(x, y);
        c.Plot(x, y, under >= kTileB ? kShadowB : kShadowA);
      }
    // The ball, lit from the upper left, squashed on landing.
    double rx = r / std::sqrt(squash), ry = r * squash;
    for (int y = int(cy - ry) - 1; y <= int(cy + ry) + 1; y++)
      for (int x = int(cx - rx) - 1; x <= int(cx + rx) + 1; x++) {
        double nx = (x + 0.5 - cx) / rx, ny = (y + 0.5 - cy) / ry;
        double d2 = nx * nx + ny * ny;
        if (d2 > 1) continue;
        double nz = std::sqrt(1 - d2);
        double l = 0.15 + 0.85 * std::max(0.0, (-0.5 * nx - 0.6 * ny + 0.62 * nz));
        c.Plot(x, y, Shade(kBall, kBalln, l));
      }
    sc.frames.push_back(std::move(pic));
  }
  return sc;
}

}  // namespace mkflics
