// What the chunk decoders share: taking a payload into the scratch buffer,
// finding the page of a picture line, and writing runs that never leave a
// page.  Internal to the engine.
#pragma once

#include <cstdint>
#include <cstring>

#include "display/TwkUnit.h"
#include "engine/Brenmoor.h"

namespace Brenmoor {

constexpr uint32_t LineBytes = 320;
constexpr uint32_t PageLines = 200;

// Moves the read position on by `length` when the frame holds that many
// bytes; otherwise nothing moves, as with a refused GetBlock.
inline void PassOver(uint32_t length) {
  if (CurrentFrame == nullptr || Offset < 0) return;
  if (int64_t(Offset) + length > CurrentFrame->FrameSize) return;
  Offset += int32_t(length);
}

// Takes the payload into `data`.  False means there is nothing to decode:
// a payload the frame does not hold (GetBlock refuses, so `data` still holds
// an earlier chunk's bytes and must not be decoded), or one longer than the
// scratch buffer, which is passed over whole so that the next chunk header
// is still found after it.
inline bool TakePayload(uint16_t length) {
  if (data == nullptr) return false;
  if (length > BufSize) {
    PassOver(length);
    return false;
  }
  return GetBlock(data, length);
}

// The page that holds picture line y, or nullptr when the line lies at or
// past the picture's height (or its page is not there): such a line takes
// no pixel.
inline uint8_t* PageOfLine(uint32_t y) {
  if (y >= head.height || y >= 2 * PageLines) return nullptr;
  return y < PageLines ? TwkUnit::s21seg : TwkUnit::s22seg;
}

inline uint32_t LineStart(uint32_t y) { return (y % PageLines) * LineBytes; }

// Runs are placed by a running byte offset into the page and are not clipped
// at column 319 (they go on in the next line of the same page); a run that
// would pass the end of the page is cut there.
inline uint32_t RoomFor(uint32_t pos, uint32_t n) {
  if (pos >= TwkUnit::PageSize) return 0;
  const uint32_t left = TwkUnit::PageSize - pos;
  return n < left ? n : left;
}

inline void PutRun(uint8_t* page, uint32_t pos, const uint8_t* src, uint32_t n) {
  n = RoomFor(pos, n);
  if (n) std::memcpy(page + pos, src, n);
}

inline void FillRun(uint8_t* page, uint32_t pos, uint8_t v, uint32_t n) {
  n = RoomFor(pos, n);
  if (n) std::memset(page + pos, v, n);
}

// n bytes alternating a, b, a, ... from pos (a cut may end on a).
inline void FillPairRun(uint8_t* page, uint32_t pos, uint8_t a, uint8_t b, uint32_t n) {
  n = RoomFor(pos, n);
  uint8_t* d = page + pos;
  const uint16_t w = uint16_t(a | (b << 8));
  uint32_t k = 0;
  for (; k + 2 <= n; k += 2) std::memcpy(d + k, &w, 2);
  if (k < n) d[k] = a;
}

}  // namespace Brenmoor
