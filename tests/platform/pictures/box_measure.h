// Measures of a scaled picture along one line of screen pixels, for the
// window's scaling tests (on the CPU and in screenshots).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <vector>

namespace boxtest {

using Rgb = std::tuple<int, int, int>;

// The colour of source line (or column) k in the stripe pattern: red, green
// and blue in turn, so that a screen pixel blending two neighbours shows
// how much of each it holds.
inline Rgb Stripe(int k) {
  switch (k % 3) {
    case 0:
      return {255, 0, 0};
    case 1:
      return {0, 255, 0};
    default:
      return {0, 0, 255};
  }
}

// How high (or wide) each source line of the stripe pattern is to the eye,
// in screen pixels: the sum of its share of every pixel it reaches.  Each
// line is one unbroken run of pixels holding its primary.
inline std::vector<double> Heights(const std::vector<Rgb>& px) {
  std::vector<std::pair<size_t, double>> lines;  // first pixel, height
  for (int c = 0; c < 3; ++c) {
    double sum = 0;
    size_t start = 0;
    bool in = false;
    for (size_t i = 0; i <= px.size(); ++i) {
      const int v = i < px.size() ? std::array<int, 3>{std::get<0>(px[i]), std::get<1>(px[i]),
                                                       std::get<2>(px[i])}[size_t(c)]
                                  : 0;
      if (v > 0 && !in) in = true, start = i, sum = 0;
      if (v > 0) sum += v / 255.0;
      if (v == 0 && in) {
        in = false;
        lines.emplace_back(start, sum);
      }
    }
  }
  std::sort(lines.begin(), lines.end());
  std::vector<double> h;
  for (const auto& l : lines) h.push_back(l.second);
  return h;
}

// The block pattern: 8x8 source pixels of red and green in turn.
inline Rgb Block(int x, int y) { return ((x / 8) ^ (y / 8)) & 1 ? Rgb{0, 255, 0} : Rgb{255, 0, 0}; }

// The widest edge of the block pattern: the longest run of pixels that are
// neither red nor green but a blend of both.
inline int WidestEdge(const std::vector<Rgb>& px) {
  int run = 0, widest = 0;
  for (const Rgb& p : px) {
    const bool blend = std::get<0>(p) > 3 && std::get<1>(p) > 3;
    run = blend ? run + 1 : 0;
    widest = std::max(widest, run);
  }
  return widest;
}

// The last step's factor: from the whole multiple to `out` pixels.
inline double LastStep(int out, int src) { return double(out) / (src * std::max(1, out / src)); }

}  // namespace boxtest
