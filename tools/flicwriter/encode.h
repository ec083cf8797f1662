// Chunk encoders: payloads (and chunks) of the picture and palette chunk
// kinds, made from pictures of `width` pixels (320 unless given) and `lines`
// lines (one palette index per byte, row-major) and from 256-entry palettes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/flicwriter/flicwriter.h"

namespace flicw {

constexpr int kPicWidth = 320;

constexpr uint16_t kChunkColor256 = 4;  // components 0..255
constexpr uint16_t kChunkDelta = 7;     // word delta
constexpr uint16_t kChunkColor64 = 11;  // components 0..63
constexpr uint16_t kChunkLc = 12;       // byte delta
constexpr uint16_t kChunkBlack = 13;
constexpr uint16_t kChunkBrun = 15;
constexpr uint16_t kChunkCopy = 16;

// The whole picture, run-length coded line by line.
Bytes EncodeBrun(const uint8_t* pic, int lines, int width = kPicWidth);
// The lines that differ between `prev` and `next`, byte-oriented.  With no
// change at all: first line 0, no line records.
Bytes EncodeLC(const uint8_t* prev, const uint8_t* next, int lines, int width = kPicWidth);
// The changes from `prev` to `next` as runs of two-pixel pairs, unchanged
// lines passed over with line skips.
Bytes EncodeDelta(const uint8_t* prev, const uint8_t* next, int lines, int width = kPicWidth);
// The raw pixel bytes.
Bytes EncodeCopy(const uint8_t* pic, int lines, int width = kPicWidth);
// A colour map from 768 bytes (red, green, blue per entry, in the chunk's
// own range: 0..255 for the 256-level map, 0..63 for the 64-level one).
// With `prev`, only the entries that differ from it are carried.
Bytes EncodeColorMap(const uint8_t* pal, const uint8_t* prev = nullptr);

// The same as chunks of the fitting type.
Chunk BrunChunk(const uint8_t* pic, int lines, int width = kPicWidth);
Chunk LCChunk(const uint8_t* prev, const uint8_t* next, int lines, int width = kPicWidth);
Chunk DeltaChunk(const uint8_t* prev, const uint8_t* next, int lines, int width = kPicWidth);
Chunk CopyChunk(const uint8_t* pic, int lines, int width = kPicWidth);
Chunk Color256Chunk(const uint8_t* pal, const uint8_t* prev = nullptr);
Chunk Color64Chunk(const uint8_t* pal, const uint8_t* prev = nullptr);

}  // namespace flicw
