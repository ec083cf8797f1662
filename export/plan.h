// The exporter's choices, apart from any file format: which pictures become
// frames of the animation and for how long each stays.
//
// Equal consecutive pictures (equal in what they show: the colours of their
// pixels) are one frame, their times added.  A frame's time is counted in the
// format's unit (GIF: hundredths of a second; WebP: milliseconds) from the
// running total of the machine's milliseconds, rounded once per frame, so the
// animation's clock never drifts from the machine's by more than half a unit.
// A frame that would get less than the format's shortest time (GIF: 2
// hundredths, which browsers would show as 10) is merged into the next: not
// shown, its time carried.  The last picture, with nothing after it, is merged
// into the frame before it instead.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/pictures/scale.h"

namespace zexport {

using vpc::kScale43;
using vpc::kScaleNone;
using vpc::ScaleFactors;

// One picture as the picture stream hands it over (the pointers are valid
// only during the call that receives it).
struct PictureView {
  int width = 0, height = 0;
  const uint8_t* pixels = nullptr;   // width * height palette indices
  const uint8_t* palette = nullptr;  // 256 x (r, g, b), 8-bit
  uint32_t milliseconds = 0;         // how long it stayed on screen
  int pixel_x = 0, pixel_y = 0;      // one pixel's shape, width to height (0: not told)
};

// A frame of the animation, as an encoder writes it.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // indices
  std::array<uint8_t, 768> palette{};
  std::vector<uint8_t> rgb;  // what it shows: palette[pixels]
  uint64_t duration = 0;     // in the format's unit
  int key = -1;              // the index shown transparent, or -1
};

// A palette index shown transparent in every picture: none, or the index of
// the first picture's top-left pixel.
constexpr int kNoKey = -1, kKeyAuto = -2;

struct Rules {
  uint32_t unit_ms = 1;   // the format's unit of time, in milliseconds
  uint32_t shortest = 1;  // the shortest time a frame may have, in units
};

struct Counts {
  uint32_t pictures = 0;      // pictures received
  uint32_t frames = 0;        // frames handed to the encoder
  uint32_t merged_equal = 0;  // pictures that showed what the one before showed
  uint32_t merged_short = 0;  // pictures too short for the format, merged
  uint64_t milliseconds = 0;  // the machine's time over every picture
  uint64_t units = 0;         // the frames' time, in the format's unit
};

// Receives pictures one at a time and hands frames to `emit` in order; a
// false from `emit` stops everything (the error is the emitter's to keep).
class Planner {
 public:
  using Emit = std::function<bool(const Frame&)>;
  Planner(Rules rules, Emit emit) : rules_(rules), emit_(std::move(emit)) {}

  // How the pictures are shown (kScale*, a kNoKey/kKeyAuto or an index);
  // before the first picture.
  void Look(int scale, int key) {
    scale_ = scale;
    key_ = key;
  }

  // False when the picture is unusable (no pixels, a size other than the
  // first picture's) or the emitter failed.
  bool Add(const PictureView& picture);
  // The last picture's fate, and the last frame out.  Call once.
  bool Finish();

  const Counts& counts() const { return counts_; }

 private:
  bool Decide(bool last);

  Rules rules_;
  Emit emit_;
  Counts counts_;
  Frame pending_;  // the last picture received, its fate not decided
  bool has_pending_ = false;
  Frame held_;  // the frame chosen, not yet handed over
  bool has_held_ = false;
  uint64_t total_ms_ = 0;       // the machine's time up to the pending picture's end
  uint64_t written_ = 0;        // units given to frames so far (held included)
  int width_ = 0, height_ = 0;  // every picture's, the first one's
  int scale_ = kScaleNone, key_ = kNoKey;
  int sx_ = 1, sy_ = 1;       // the factors, from the first picture
  std::vector<uint8_t> src_;  // the pending picture's indices, unscaled
  std::array<uint8_t, 768> src_palette_{};
};

}  // namespace zexport
