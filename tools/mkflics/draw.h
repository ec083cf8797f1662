// Drawing for the bundled animations: an 8-bit canvas, colour ramps and a
// few shaded shapes.  Everything is integer or plain double arithmetic on
// fixed inputs, so every build draws the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mkflics {

using std::size_t;

// 256 entries of 6-bit red, green, blue.
using Palette = std::array<std::array<uint8_t, 3>, 256>;

struct Rgb {
  double r, g, b;  // 0..63
};

// Fills entries first..first+count-1 with a blend from a to b.
void Ramp(Palette& pal, int first, int count, Rgb a, Rgb b);

struct Canvas {
  int width = 320, height = 200;
  std::vector<uint8_t> px;
  Canvas(int w, int h) : width(w), height(h), px(size_t(w) * size_t(h), 0) {}
  uint8_t& At(int x, int y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
  uint8_t Get(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
  // Clipped writes: anything outside the canvas is dropped.
  void Plot(int x, int y, uint8_t c);
  void Fill(int x0, int y0, int x1, int y1, uint8_t c);  // [x0,x1) x [y0,y1)
  void Line(int x0, int y0, int x1, int y1, uint8_t c);
  void Disc(double cx, double cy, double r, uint8_t c);
};

// Maps a light level 0..1 onto a ramp of `count` entries from `first`,
// in a few bands so that shaded surfaces still compress into runs.
uint8_t Shade(int first, int count, double level);

// A small deterministic generator (fixed seed, same sequence everywhere).
struct Lcg {
  uint32_t s;
  explicit Lcg(uint32_t seed) : s(seed) {}
  uint32_t Next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
  double Unit() { return double(Next() & 0xFFFF) / 65535.0; }  // 0..1
};

// Eases 0..1: slow start, slow end.
double Smooth(double t);
double Clamp01(double t);

// 5x7 capitals, digits and a few signs, for labels on the machines.
void Text(Canvas& c, int x, int y, const char* s, uint8_t colour, int scale = 1);

}  // namespace mkflics
