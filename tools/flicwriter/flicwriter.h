// flicwriter: builds FLIC files byte by byte in memory, for tests, benchmarks
// and fuzz seeds.  Every field the engine reads can be set, and every length or
// count that is normally computed can be overridden, so deliberately broken
// files (wrong magic, odd lengths, short files, foreign bytes at offset 128)
// are as easy to make as good ones.  Chunk encoders live in encode.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flicw {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kFliMagic = 0xAF11;  // .FLI, speed in 1/70 s
constexpr uint16_t kFlcMagic = 0xAF12;  // .FLC, speed in ms
constexpr uint16_t kFrameMagic = 0xF1FA;
constexpr uint16_t kPrefixMagic = 0x00A1;  // a frame magic the engine also accepts
constexpr uint16_t kPrefixChunk = 0xF100;  // what other tools put at offset 128

// Little-endian appenders, shared with the chunk encoders.
void Put8(Bytes& out, uint8_t v);
void Put16(Bytes& out, uint16_t v);
void Put32(Bytes& out, uint32_t v);
void PutBytes(Bytes& out, const Bytes& v);

// A chunk: 6-byte header (length, type) and its raw payload.
struct Chunk {
  uint16_t type = 0;
  Bytes payload;
  std::optional<int32_t> length;  // default: 6 + payload size
  Bytes Encode() const;
};
Chunk MakeChunk(uint16_t type, Bytes payload);

// A frame: 16-byte header (length, magic, chunk count, 8 reserved bytes), then
// its chunks, then `tail` (raw bytes counted in the frame's length).
struct Frame {
  uint16_t magic = kFrameMagic;
  std::vector<Chunk> chunks;
  Bytes tail;
  std::optional<int32_t> length;       // default: 16 + body size
  std::optional<uint16_t> chunkCount;  // default: number of chunks
  std::array<uint8_t, 8> expand{};
  Bytes Body() const;  // everything after the 16-byte header
  Bytes Encode() const;
};
Frame MakeFrame(std::vector<Chunk> chunks = {});

// The 128-byte file header.  Unset optionals are computed from the file.
struct Header {
  std::optional<int32_t> flength;  // default: size of the finished file
  uint16_t magic = kFlcMagic;
  std::optional<uint16_t> frames;  // default: number of frames added
  uint16_t width = 320;
  uint16_t height = 200;
  uint16_t depth = 8;
  uint16_t flags = 3;
  int32_t speed = 70;
  uint16_t reserved1 = 0;
  int32_t created = 0, creator = 0, updated = 0, updater = 0;
  uint16_t aspectx = 1, aspecty = 1;
  std::optional<int32_t> oframe1;  // default: offset of the first frame
  std::optional<int32_t> oframe2;  // default: offset of the second frame
  Bytes Encode(int32_t fileSize, uint16_t frameCount, int32_t off1, int32_t off2) const;
};

// A whole file: the header, then frames and raw pieces in the order added.
struct Flic {
  Header head;
  Flic& AddFrame(Frame f);
  Flic& AddRaw(Bytes raw);  // bytes at this point of the file, not a frame
  // Cut the finished file to its first `size` bytes (a short file).
  Flic& TruncateTo(size_t size);
  uint16_t FrameCount() const;
  // Byte offset of frame `index` (0-based) in the finished file.
  size_t FrameOffset(size_t index) const;
  Bytes Encode() const;
  // Writes Encode() to `path`; false when the file could not be written.
  bool Write(const std::string& path) const;

  struct Piece {
    bool isFrame = false;
    Frame frame;
    Bytes raw;
  };
  std::vector<Piece> pieces;
  std::optional<size_t> truncate;
};

// Writes any bytes to `path` (files that are not FLICs at all).
bool WriteBytes(const std::string& path, const Bytes& bytes);

}  // namespace flicw
