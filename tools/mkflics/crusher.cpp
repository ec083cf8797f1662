// crusher.flc: a hydraulic press comes down on a brick block, crushes it
// flat while the warning beacon flashes, rises again, and the belt carries
// the slab out while the next block rolls in.  The last frame leads straight
// back into the first, so the loop has no seam.
#include <cmath>

#include "tools/mkflics/scenes.h"

namespace mkflics {
namespace {

constexpr int kFrames = 64;
constexpr double kPi = 3.14159265358979323846;

// Palette layout.
constexpr int kWall = 1, kWalln = 24;       // back wall, dark at the top
constexpr int kSeam = 25;                   // panel seams
constexpr int kSteel = 32, kSteeln = 24;    // press frame
constexpr int kChrome = 64, kChromen = 24;  // cylinder rod, rollers
constexpr int kBrick = 96, kBrickn = 24;    // the block
constexpr int kMortar = 120, kMortarn = 8;  // mortar and cracks
constexpr int kFloor = 128, kFloorn = 24;   // shop floor
constexpr int kYellow = 160, kBlackstripe = 168;
constexpr int kBelt = 170, kBeltn = 4;   // rubber belt and its ridges
constexpr int kLamp = 176, kLampn = 16;  // beacon lens
constexpr int kHot = 192, kHotn = 16;    // chips flying off
constexpr int kPlate = 224, kPlateink = 225;

// Geometry.
constexpr int kBedTop = 160;  // the belt's surface
constexpr int kBlockH = 52, kBlockW = 80, kDepth = 6;
constexpr int kBlockX = 120;  // left edge of a block at rest
constexpr int kHeadH = 20;
constexpr int kHeadUp = 54;               // head's top edge when raised
constexpr int kBeltRun = 200;             // how far the belt runs per cycle
constexpr int kHousL = 36, kHousR = 284;  // belt housings hide what is past them

Palette MakePalette(bool lit) {
  Palette p{};
  // A lit beacon bathes the shop in red.
  Rgb wallTop = lit ? Rgb{14, 3, 3} : Rgb{4, 5, 8};
  Rgb wallBot = lit ? Rgb{30, 12, 11} : Rgb{15, 16, 20};
  Ramp(p, kWall, kWalln, wallTop, wallBot);
  Ramp(p, kSeam, 7, lit ? Rgb{8, 1, 1} : Rgb{2, 2, 4}, lit ? Rgb{18, 6, 6} : Rgb{8, 8, 11});
  Ramp(p, kSteel, kSteeln, Rgb{5, 7, 11}, lit ? Rgb{58, 46, 46} : Rgb{48, 52, 58});
  Ramp(p, kChrome, kChromen, Rgb{8, 8, 10}, lit ? Rgb{63, 56, 56} : Rgb{62, 62, 63});
  Ramp(p, kBrick, kBrickn, Rgb{14, 4, 2}, Rgb{62, 34, 16});
  Ramp(p, kMortar, kMortarn, Rgb{5, 3, 2}, Rgb{26, 22, 18});
  Ramp(p, kFloor, kFloorn, lit ? Rgb{20, 8, 7} : Rgb{10, 9, 8}, lit ? Rgb{36, 20, 18} : Rgb{27, 25, 22});
  Ramp(p, kYellow, 8, Rgb{40, 30, 0}, Rgb{63, 54, 10});
  p[kBlackstripe] = {4, 4, 4};
  Ramp(p, kBelt, kBeltn, Rgb{3, 3, 3}, Rgb{12, 12, 12});
  if (lit)
    Ramp(p, kLamp, kLampn, Rgb{40, 4, 2}, Rgb{63, 58, 50});
  else
    Ramp(p, kLamp, kLampn, Rgb{10, 2, 2}, Rgb{30, 10, 8});
  Ramp(p, kHot, kHotn, Rgb{63, 63, 48}, Rgb{30, 8, 0});
  p[kPlate] = {50, 44, 20};
  p[kPlateink] = {6, 5, 2};
  return p;
}

// Light across a cylinder seen from the front, lit from the upper left.
double CylLight(double u) { return 0.12 + 0.88 * std::max(0.0, std::cos((u - 0.32) * kPi * 0.95)); }

uint32_t Hash(uint32_t a, uint32_t b) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

struct State {
  int headTop;     // top edge of the press head
  double crush;    // 0 (whole block) .. 1 (flat slab)
  int slabShift;   // the crushed slab carried to the right
  int blockShift;  // the next block, still to the left of its place (<= 0)
  bool hasSlab;
  int beltPos;  // belt travel, for the ridges and rollers
  bool lit;
  int chipAge;  // frames since the block burst, -1 before
};

State At(int f) {
  State s{};
  s.lit = false;
  s.chipAge = -1;
  const int contactTop = kBedTop - kBlockH - kDepth - kHeadH;  // head top at contact
  const int flatH = 12;
  const int flatTop = kBedTop - flatH - kDepth - kHeadH;
  auto crushedH = [&](double c) { return kBlockH - (kBlockH - flatH) * c; };
  if (f < 10) {  // coming down, faster and faster
    double t = double(f) / 10.0;
    s.headTop = kHeadUp + int(std::lround((contactTop - kHeadUp) * t * t));
  } else if (f < 28) {  // crushing: quick at first, then the block resists
    double t = double(f - 10) / 17.0;
    s.crush = 1.0 - (1.0 - t) * (1.0 - t);
    s.headTop = kBedTop - int(std::lround(crushedH(s.crush))) - kDepth - kHeadH;
    s.hasSlab = true;
  } else if (f < 34) {  // holding
    s.crush = 1.0;
    s.headTop = flatTop;
    s.hasSlab = true;
  } else if (f < 46) {  // rising
    s.crush = 1.0;
    s.headTop = flatTop + int(std::lround((kHeadUp - flatTop) * Smooth(double(f - 34) / 12.0)));
    s.hasSlab = true;
  } else {  // the belt runs: slab out, next block in
    s.crush = 1.0;
    s.headTop = kHeadUp;
    s.hasSlab = true;
    s.beltPos = kBeltRun * (f - 46) / (kFrames - 46);
    s.slabShift = s.beltPos;
    s.blockShift = s.beltPos - kBeltRun;
  }
  if (f >= 10 && f < 34) s.lit = ((f - 10) / 4) % 2 == 0;
  if (f >= 14 && f < 34) s.chipAge = f - 14;
  if (f < 10) s.hasSlab = false;
  return s;
}

void DrawWall(Canvas& c) {
  for (int y = 0; y < kBedTop; y++) {
    uint8_t col = Shade(kWall, kWalln, double(y) / kBedTop);
    c.Fill(0, y, c.width, y + 1, col);
  }
  for (int x = 20; x < c.width; x += 60) c.Fill(x, 0, x + 2, kBedTop, uint8_t(kSeam + 2));
  for (int y = 40; y < kBedTop; y += 50) c.Fill(0, y, c.width, y + 1, uint8_t(kSeam + 1));
}

// A vertical cylinder or pillar, shaded across its width.
void DrawColumn(Canvas& c, int x0, int x1, int y0, int y1, int ramp, int n, double gain = 1.0) {
  for (int x = x0; x < x1; x++) {
    double u = (x - x0 + 0.5) / double(x1 - x0);
    c.Fill(x, y0, x + 1, y1, Shade(ramp, n, CylLight(u) * gain));
  }
}

void DrawFrameOfPress(Canvas& c, const State& s) {
  DrawColumn(c, 52, 76, 24, kBedTop, kSteel, kSteeln, 0.85);
  DrawColumn(c, 244, 268, 24, kBedTop, kSteel, kSteeln, 0.85);
  // Crossbeam: lit from above.
  for (int y = 6; y < 34; y++) {
    double l = y < 8 ? 1.0 : y > 31 ? 0.12 : 0.75 - 0.45 * (y - 8) / 23.0;
    c.Fill(40, y, 280, y + 1, Shade(kSteel, kSteeln, l));
  }
  for (int x = 52; x < 280; x += 24) {
    c.Disc(x, 11, 2.0, Shade(kSteel, kSteeln, 0.95));
    c.Disc(x, 29, 2.0, Shade(kSteel, kSteeln, 0.25));
  }
  c.Fill(116, 13, 204, 27, kPlate);
  Text(c, 127, 17, "PRESS 200 T", kPlateink);
  // Cylinder and its collars.
  DrawColumn(c, 134, 186, 34, 52, kSteel, kSteeln);
  DrawColumn(c, 130, 190, 48, 54, kSteel, kSteeln, 0.7);
  // Rod down to the head.
  DrawColumn(c, 151, 169, 54, s.headTop, kChrome, kChromen);
  // Head: bevelled top, shaded face, dark lip; corners cut.
  int t = s.headTop;
  for (int y = t; y < t + kHeadH; y++) {
    int dy = y - t;
    double l = dy < 2 ? 1.0 : dy >= kHeadH - 3 ? 0.1 : 0.7 - 0.4 * (dy - 2) / double(kHeadH - 5);
    int cut = dy < 3 ? 3 - dy : 0;
    c.Fill(84 + cut, y, 236 - cut, y + 1, Shade(kSteel, kSteeln, l));
  }
  for (int x = 96; x < 236; x += 32) c.Disc(x, t + 9, 2.5, Shade(kSteel, kSteeln, 0.95));
}

void DrawBelt(Canvas& c, const State& s) {
  // Belt surface with ridges moving along.
  for (int x = kHousL; x < kHousR; x++) {
    bool ridge = ((x - s.beltPos) % 8 + 8) % 8 == 0;
    c.Fill(x, kBedTop - 1, x + 1, kBedTop + 2, uint8_t(kBelt + (ridge ? 3 : 1)));
  }
  // Bed under the belt with rollers.
  for (int y = kBedTop + 2; y < kBedTop + 14; y++) {
    double l = y == kBedTop + 2 ? 0.9 : 0.55 - 0.35 * (y - kBedTop - 3) / 10.0;
    c.Fill(kHousL, y, kHousR, y + 1, Shade(kSteel, kSteeln, l));
  }
  for (int x = kHousL + 10; x < kHousR; x += 16) {
    c.Disc(x, kBedTop + 8, 4.0, Shade(kChrome, kChromen, 0.25));
    // A mark on each roller turns with the belt (circumference about 25 px).
    double a = s.beltPos / 4.0;
    int mx = int(std::lround(x + 2.5 * std::cos(a))), my = int(std::lround(kBedTop + 8 + 2.5 * std::sin(a)));
    c.Disc(mx, my, 1.2, Shade(kChrome, kChromen, 0.95));
  }
}

// The block (or what is left of it), its left edge at x0 when at rest.
void DrawBlock(Canvas& c, int x0, double crush) {
  const double h = kBlockH - (kBlockH - 12) * crush;
  const int top = kBedTop - int(std::lround(h));
  const double cx = x0 + kBlockW / 2.0;
  const double baseW = kBlockW * (1.0 + 0.8 * crush);
  auto halfW = [&](int y) {
    double v = (y - top) / std::max(1.0, h);                // 0 at the top, 1 at the bottom
    return baseW / 2.0 + 10.0 * crush * std::sin(kPi * v);  // bulges under load
  };
  const int rows = 4;
  for (int y = top; y < kBedTop; y++) {
    double hw = halfW(y);
    int xl = int(std::lround(cx - hw)), xr = int(std::lround(cx + hw));
    double v = (y - top + 0.5) / h;
    int row = std::min(rows - 1, int(v * rows));
    double inRow = (v * rows - row) * (h / rows);  // pixels from the row's top
    for (int x = xl; x < xr; x++) {
      double u = (x - xl + 0.5) / double(xr - xl);
      double bu = u * 3.0 + (row % 2 ? 0.5 : 0.0);
      int col = int(std::floor(bu));
      double inCol = (bu - col) * (xr - xl) / 3.0;
      uint8_t px;
      if (inRow < 1.3 || inCol < 1.3) {
        px = uint8_t(kMortar + 5);
      } else {
        double var = double(Hash(uint32_t(row), uint32_t(col + 7)) % 100) / 100.0 - 0.5;
        double l = 0.62 + 0.18 * var - 0.25 * v - 0.15 * crush - 0.2 * u * u;
        px = Shade(kBrick, kBrickn, l);
      }
      c.Plot(x, y, px);
    }
    // Right side face.
    for (int d = 1; d <= kDepth && y <= kBedTop - d; d++)
      c.Plot(xr - 1 + d, y, Shade(kBrick, kBrickn, 0.2 - 0.1 * v));
  }
  // Top face, slanting back to the right.
  double hw = halfW(top);
  for (int d = 1; d <= kDepth; d++) {
    int y = top - d;
    int xl = int(std::lround(cx - hw)) + d, xr = int(std::lround(cx + hw)) + d;
    c.Fill(xl, y, xr, y + 1, Shade(kBrick, kBrickn, 0.85 - 0.2 * crush));
    c.Fill(xr, y, int(std::lround(cx + hw)) + kDepth, y + 1, Shade(kBrick, kBrickn, 0.25));
  }
  // Cracks open as the block gives way; the same ones every cycle.
  if (crush > 0.15) {
    Lcg r(0xC0FFEEu);
    int n = int(crush * 9);
    for (int k = 0; k < n; k++) {
      double u = 0.1 + 0.8 * r.Unit(), vv = 0.05 + 0.4 * r.Unit();
      int x = int(cx - baseW / 2 + u * baseW), y = top + int(vv * h);
      for (int seg = 0; seg < 4; seg++) {
        int nx = x + int(r.Next() % 9) - 4, ny = y + 2 + int(r.Next() % 5);
        if (ny >= kBedTop) ny = kBedTop - 1;
        c.Line(x, y, nx, ny, uint8_t(kMortar));
        x = nx;
        y = ny;
      }
    }
  }
}

void DrawChips(Canvas& c, int age) {
  if (age < 0) return;
  Lcg r(0x5EEDu);
  for (int k = 0; k < 28; k++) {
    double side = (k % 2) ? 1.0 : -1.0;
    double x0 = 160 + side * (40 + 12 * r.Unit()), y0 = kBedTop - 6 - 20 * r.Unit();
    double vx = side * (3 + 5 * r.Unit()), vy = -(3 + 5 * r.Unit());
    int born = int(r.Next() % 8);
    int t = age - born;
    if (t < 0) continue;
    double x = x0 + vx * t, y = y0 + vy * t + 0.6 * t * t;
    if (y > c.height) continue;
    bool hot = t < 4;
    uint8_t col = hot ? uint8_t(kHot + std::min(kHotn - 1, t * 3)) : Shade(kBrick, kBrickn, 0.4);
    c.Fill(int(x), int(y), int(x) + 2 + (k % 3 == 0), int(y) + 2, col);
  }
}

void DrawFront(Canvas& c) {
  // Shop floor and the hazard band along the bed.
  for (int y = kBedTop + 14; y < c.height; y++)
    c.Fill(0, y, c.width, y + 1, Shade(kFloor, kFloorn, 0.2 + 0.8 * (y - kBedTop - 14) / 26.0));
  for (int y = kBedTop + 16; y < kBedTop + 22; y++)
    for (int x = 0; x < c.width; x++)
      c.Plot(x, y, ((x + y) / 8) % 2 ? uint8_t(kYellow + 6) : uint8_t(kBlackstripe));
  // The belt housings at both ends.
  for (int side = 0; side < 2; side++) {
    int x0 = side ? kHousR : 0, x1 = side ? c.width : kHousL;
    for (int y = 96; y < kBedTop + 14; y++) {
      double l = y < 98 ? 0.95 : 0.5 - 0.2 * (y - 98) / 76.0;
      c.Fill(x0, y, x1, y + 1, Shade(kSteel, kSteeln, l));
    }
    for (int y = 100; y < 108; y++)
      for (int x = x0; x < x1; x++)
        c.Plot(x, y, ((x + y) / 6) % 2 ? uint8_t(kYellow + 4) : uint8_t(kBlackstripe));
    int mouth = side ? x0 : x1 - 4;
    c.Fill(mouth, 132, mouth + 4, kBedTop + 2, uint8_t(kBelt));
  }
}

void DrawLamp(Canvas& c) {
  c.Fill(22, 36, 26, 50, Shade(kSteel, kSteeln, 0.4));  // bracket
  c.Fill(14, 48, 34, 52, Shade(kSteel, kSteeln, 0.6));
  for (int y = 24; y < 48; y++)
    for (int x = 12; x < 36; x++) {
      double dx = x + 0.5 - 22.0, dy = y + 0.5 - 36.0;  // highlight off centre
      double d = std::sqrt((x + 0.5 - 24) * (x + 0.5 - 24) + (y + 0.5 - 38) * (y + 0.5 - 38));
      if (d > 9.5) continue;
      double l = 1.0 - std::sqrt(dx * dx + dy * dy) / 11.0;
      c.Plot(x, y, d > 8.5 ? Shade(kSteel, kSteeln, 0.3) : Shade(kLamp, kLampn, l));
    }
}

}  // namespace

Scene Crusher() {
  Scene sc{0xAF12, 320, 200, 70, {}};
  for (int f = 0; f < kFrames; f++) {
    State s = At(f);
    Picture p{Canvas(320, 200), MakePalette(s.lit)};
    Canvas& c = p.canvas;
    DrawWall(c);
    DrawFrameOfPress(c, s);
    DrawBelt(c, s);
    if (s.hasSlab) DrawBlock(c, kBlockX + s.slabShift, s.crush);
    if (!s.hasSlab || s.beltPos > 0) DrawBlock(c, kBlockX + s.blockShift, 0.0);
    DrawChips(c, s.chipAge);
    DrawFront(c);
    DrawLamp(c);
    sc.frames.push_back(std::move(p));
  }
  return sc;
}

}  // namespace mkflics
