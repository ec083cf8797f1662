// The window's size, in one place: the picture's 4:3 box at a whole scale,
// the largest scale a screen holds, and the scale a window takes when the
// host gives none.  Header only: the window, the library's check of a
// host's scale and zplay's message all read it.
#pragma once

#include <algorithm>

namespace vpc {

// A window at scale 1; scale N is N times each side.
constexpr int kWindowWidth = 320, kWindowHeight = 240;

// The largest scale whose window fits in w x h, at least 1 (a window
// manager makes room for the smallest).
constexpr int LargestWindowScale(int w, int h) {
  return std::max(1, std::min(w / kWindowWidth, h / kWindowHeight));
}

// The scale of a window the host gave none: the largest within four fifths
// of a screen of sw x sh, or 2 when the screen is not known.
constexpr int DefaultWindowScale(int sw, int sh) {
  return sw > 0 && sh > 0 ? LargestWindowScale(sw * 4 / 5, sh * 4 / 5) : 2;
}

}  // namespace vpc
