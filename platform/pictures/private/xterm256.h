// The 256 colours every xterm-like terminal knows, and the one of them that
// looks nearest to a colour.
#pragma once

#include <cstdint>
#include <vector>

namespace vpc::dev {

// Nearest colour by sight, not by RGB distance: the distance is taken in
// OKLab, and a colour with a visible hue keeps a hue (a dark purple or green
// would otherwise become a grey of its lightness).
// Only the cube (16..231) and the grey ramp (232..255) are used; the first
// 16 differ from terminal to terminal.  Answers are kept per 18-bit colour,
// so a caller holds one of these and asks from one thread.
class Xterm256 {
 public:
  Xterm256();
  // The index for `rgb`, and the colour it shows in `shown` (may be `rgb`).
  int Nearest(const uint8_t* rgb, uint8_t* shown);
  // The colour index `i` (16..255) shows.
  static void Colour(int i, uint8_t* rgb);

 private:
  int Search(const uint8_t* rgb) const;
  std::vector<uint8_t> known_;  // 18-bit colour -> index - 16 + 1; 0: not asked yet
};

}  // namespace vpc::dev
