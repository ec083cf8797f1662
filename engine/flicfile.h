// What a FLIC file is, said once for everything that reads one: the engine,
// the walk of the files the system refuses (flic/), zplay, the page's host
// and the exporter.  Only constants and the speed rule: no state, nothing to
// link.
#pragma once

#include <cstdint>

namespace Brenmoor {

// ---- magics
constexpr uint16_t kFliMagic = 0xAF11;  // the header's of a .FLI: speed in 1/70 s
constexpr uint16_t kFlcMagic = 0xAF12;  // the header's of a .FLC: speed in ms
constexpr uint16_t kFrameMagic = 0xF1FA;
// A frame magic the system loads as well; when the last frame loaded has
// it, playback passes over chunk types it does not know.
constexpr uint16_t kPrefixMagic = 0x00A1;
// What other players read and the system does not: frames of the other
// magic, and the prefix chunk an Animator-style FLC puts before frame 1.
constexpr uint16_t kOtherFrameMagic = 0xF5FA;
constexpr uint16_t kPrefixChunk = 0xF100;

// ---- heads: the file's, a frame's, a chunk's
constexpr uint32_t kFliHeadSize = 128, FrameHeadSize = 16, ChunkHeadSize = 6;

// ---- chunk types
constexpr uint16_t FLI_256 = 4;     // colour map, components 0..255
constexpr uint16_t FLI_DELTA = 7;   // word delta
constexpr uint16_t FLI_Color = 11;  // colour map, components 0..63
constexpr uint16_t FLI_LC = 12;     // line compressed
constexpr uint16_t FLI_BLACK = 13;
constexpr uint16_t FLI_BRUN = 15;  // byte run
constexpr uint16_t FLI_COPY = 16;  // uncompressed
constexpr uint16_t FLI_MINI = 18;  // postage stamp
// The types the system's playback decodes or passes over; any other ends it.
constexpr bool SystemKnows(uint16_t type) {
  return type == FLI_256 || type == FLI_DELTA || type == FLI_Color || type == FLI_LC || type == FLI_BLACK ||
         type == FLI_BRUN || type == FLI_COPY || type == FLI_MINI;
}

// ---- sizes: the system plays 320 pixels across, 200 or 400 lines.
constexpr bool SystemSize(uint32_t width, uint32_t height) {
  return width == 320 && (height == 200 || height == 400);
}
// The longest frame the system loads: the largest block its heap hands out.
constexpr uint32_t MaxSize = 65520;

// ---- the speed rule
// The delay playback waits, in ms, for a file of header magic `magic`:
// `given` (a host's speed, in the file's unit) or, when it is 0, the file's
// own `speed`.  An .FLI counts each 1/70 s as 14 ms (the integer 14) in
// 32-bit arithmetic that keeps the low 32 bits, as the system does: a
// stored speed of 2^31 or more, or one whose product overflows, may come
// out below zero.
constexpr int32_t SpeedMs(uint16_t magic, int32_t speed, uint16_t given = 0) {
  const int32_t s = given != 0 ? int32_t(given) : speed;
  return magic == kFliMagic ? int32_t(uint32_t(s) * 14u) : s;
}
// What is waited: a delay below zero waits not at all (the count never lies
// below it).
constexpr int32_t WaitedMs(uint16_t magic, int32_t speed, uint16_t given = 0) {
  const int32_t ms = SpeedMs(magic, speed, given);
  return ms < 0 ? 0 : ms;
}

}  // namespace Brenmoor
