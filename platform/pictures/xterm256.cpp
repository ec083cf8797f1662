// The nearest of the xterm 256 colours, by a distance in OKLab.
#include "platform/pictures/private/xterm256.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vpc::dev {
namespace {

constexpr uint8_t kCubeLevel[6] = {0, 95, 135, 175, 215, 255};

struct Lab {
  float l, a, b;
};

float Linear(uint8_t v) {
  const float c = float(v) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Lab ToLab(const uint8_t* rgb) {
  const float r = Linear(rgb[0]), g = Linear(rgb[1]), b = Linear(rgb[2]);
  const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

// The 240 colours' OKLab values, made once.
const Lab* Palette() {
  static const auto* lab = [] {
    auto* t = new Lab[240];
    for (int i = 0; i < 240; ++i) {
      uint8_t rgb[3];
      Xterm256::Colour(16 + i, rgb);
      t[i] = ToLab(rgb);
    }
    return t;
  }();
  return lab;
}

// The 6-bit-a-component colour a key stands for, widened as the DAC does.
uint8_t Widen(unsigned v6) { return uint8_t((v6 << 2) | (v6 >> 4)); }

}  // namespace

Xterm256::Xterm256() : known_(size_t(1) << 18, 0) {}

void Xterm256::Colour(int i, uint8_t* rgb) {
  if (i >= 232) {
    std::memset(rgb, 8 + (i - 232) * 10, 3);
    return;
  }
  const int c = i - 16;
  rgb[0] = kCubeLevel[c / 36];
  rgb[1] = kCubeLevel[c / 6 % 6];
  rgb[2] = kCubeLevel[c % 6];
}

int Xterm256::Search(const uint8_t* rgb) const {
  // A colour with a visible hue takes the nearest colour that has one, with
  // a hue difference counted eight times a lightness or chroma difference:
  // the cube has nothing darker than level 95 but black, and a dark green
  // would otherwise be nearest to a grey of its own lightness.
  constexpr float kHueWeight = 8.0f;
  constexpr float kHued = 0.04f;  // OKLab chroma of a tint that shows
  const Lab* pal = Palette();
  const Lab c = ToLab(rgb);
  const float c1 = std::hypot(c.a, c.b);
  const bool hued = c1 > kHued;
  int best = -1;
  float bestD = 0;
  for (int i = 0; i < 240; ++i) {
    uint8_t p[3];
    Colour(16 + i, p);
    if (hued && p[0] == p[1] && p[1] == p[2]) continue;
    const float c2 = std::hypot(pal[i].a, pal[i].b);
    const float dl = c.l - pal[i].l, da = c.a - pal[i].a, db = c.b - pal[i].b;
    const float dc = (c1 - c2) * (c1 - c2);
    const float dh = std::max(0.0f, da * da + db * db - dc);
    const float d = dl * dl + dc + kHueWeight * dh;
    if (best < 0 || d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return 16 + best;
}

int Xterm256::Nearest(const uint8_t* rgb, uint8_t* shown) {
  // Keyed by 6 bits a component (the palette's own precision); the search
  // takes the key's colour, so the answer does not depend on which colour
  // of the key came first.
  const unsigned key = unsigned(rgb[0] >> 2) << 12 | unsigned(rgb[1] >> 2) << 6 | unsigned(rgb[2] >> 2);
  uint8_t& k = known_[key];
  if (!k) {
    const uint8_t rep[3] = {Widen(key >> 12), Widen(key >> 6 & 63), Widen(key & 63)};
    k = uint8_t(Search(rep) - 16 + 1);
  }
  const int index = 16 + k - 1;
  Colour(index, shown);
  return index;
}

}  // namespace vpc::dev
