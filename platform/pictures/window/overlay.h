// What the window draws on the picture and nowhere else (never into the
// picture stream): the machine's note as a line at the bottom of the box and
// the key help as a panel over the middle, in a small bitmap font, light on a
// dark backing so that it reads over any picture.  Laid out at one pixel a
// font pixel in the box divided by its whole factor (OverlayFactor), so the
// layout is the same at every size from 320x240 up and is drawn by copying
// each pixel into a square.  Apart from SDL, so that tests can look at it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vpc::dev {

// The font: 5x9 glyphs (7 above the base line, 2 below) in cells of 6x10.
constexpr int kCellW = 6, kCellH = 10;
// The rows of the glyph of printable ASCII `c`, each 5 bits with the left
// one highest; nullptr for anything else (drawn as a blank).
const uint8_t* Glyph(char c);

// The whole factor of the font in a box of w x h: the box's in 320x240, at
// least 1.
int OverlayFactor(int box_w, int box_h);

// The layout, one byte a pixel, row after row: kClear lets the picture
// through, kBacking darkens it, kInk is the letters.
enum : uint8_t { kClear = 0, kBacking = 1, kInk = 2 };
struct Overlay {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
  bool empty = true;  // nothing but kClear
  // The lines drawn, each's top left, and whether every line asked for was
  // (the help may not fit a box that is too small).
  std::vector<std::string> lines;
  std::vector<std::pair<int, int>> at;
  bool whole = true;
};

// `note`: one line, wrapped at spaces to the width; `help`: a line a key,
// "KEYS\tWHAT", the WHAT wrapped beside the KEYS.  Both "" draw nothing.
void LayOut(Overlay& out, int width, int height, const std::string& note, const std::string& help);

// Text wrapped at spaces into lines of at most `cols` characters (a word
// longer than that is cut).
std::vector<std::string> Wrap(const std::string& text, int cols);

// The layout drawn `factor` times over into 32-bit pixels 0x00RRGGBB, its
// top left at `out`, `pitch` pixels a row: the backing keeps a quarter of
// the picture, the ink is white.
void BlendOverlay(const Overlay& o, int factor, uint32_t* out, size_t pitch);

// The layout as 0xAARRGGBB pixels of its own size, for a renderer that
// blends (the same backing: black at three quarters).
void OverlayArgb(const Overlay& o, std::vector<uint32_t>& out);

}  // namespace vpc::dev
