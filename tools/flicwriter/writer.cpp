// flicwriter: the records and the file.
#include "tools/flicwriter/flicwriter.h"

#include <cstdio>

namespace flicw {

// Turns chunks, frames and raw pieces into the little-endian bytes of a FLIC file and writes them
// to disk. Each level measures its contents and puts a header in front, whose length and counts
// come from that measurement unless an override is set. Adding pieces to a Flic only stores them
// in order; encoding waits for Encode or Write, so fields can still be changed until then.
void Put8(Bytes& out, uint8_t v) { out.push_back(v); }
void Put16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  Put16(out, uint16_t(v));
  Put16(out, uint16_t(v >> 16));
}
void PutBytes(Bytes& out, const Bytes& v) { out.insert(out.end(), v.begin(), v.end()); }

Bytes Chunk::Encode() const {
  Bytes out;
  // An override changes only the stored number; the payload is still written in full. A 3-byte
  // payload gives 9, with no pad byte to make it even.
  Put32(out, uint32_t(length.value_or(int32_t(6 + payload.size()))));
  Put16(out, type);
  PutBytes(out, payload);
  return out;
}

Chunk MakeChunk(uint16_t type, Bytes payload) {
  Chunk c;
  c.type = type;
  c.payload = std::move(payload);
  return c;
}

Bytes Frame::Body() const {
  Bytes out;
  for (const Chunk& c : chunks) PutBytes(out, c.Encode());
  PutBytes(out, tail);
  return out;
}

Bytes Frame::Encode() const {
  Bytes body = Body();
  Bytes out;
  Put32(out, uint32_t(length.value_or(int32_t(16 + body.size()))));
  Put16(out, magic);
  // Bytes in `tail` raise the length above but not this count.
  Put16(out, chunkCount.value_or(uint16_t(chunks.size())));
  out.insert(out.end(), expand.begin(), expand.end());
  PutBytes(out, body);
  return out;
}

Frame MakeFrame(std::vector<Chunk> chunks) {
  Frame f;
  f.chunks = std::move(chunks);
  return f;
}

Bytes Header::Encode(int32_t fileSize, uint16_t frameCount, int32_t off1, int32_t off2) const {
  Bytes out;
  Put32(out, uint32_t(flength.value_or(fileSize)));
  Put16(out, magic);
  Put16(out, frames.value_or(frameCount));
  Put16(out, width);
  Put16(out, height);
  Put16(out, depth);
  Put16(out, flags);
  Put32(out, uint32_t(speed));
  Put16(out, reserved1);
  Put32(out, uint32_t(created));
  Put32(out, uint32_t(creator));
  Put32(out, uint32_t(updated));
  Put32(out, uint32_t(updater));
  Put16(out, aspectx);
  Put16(out, aspecty);
  // The fields so far take 42 bytes, so this adds 38 zeros and puts the frame offsets at 80 and
  // 84.
  out.resize(80, 0);  // reserved2
  Put32(out, uint32_t(oframe1.value_or(off1)));
  Put32(out, uint32_t(oframe2.value_or(off2)));
  out.resize(128, 0);  // reserved3
  return out;
}

Flic& Flic::AddFrame(Frame f) {
  Piece p;
  p.isFrame = true;
  p.frame = std::move(f);
  pieces.push_back(std::move(p));
  return *this;
}

Flic& Flic::AddRaw(Bytes raw) {
  Piece p;
  p.raw = std::move(raw);
  pieces.push_back(std::move(p));
  return *this;
}

Flic& Flic::TruncateTo(size_t size) {
  truncate = size;
  return *this;
}

uint16_t Flic::FrameCount() const {
  uint16_t n = 0;
  for (const Piece& p : pieces) n = uint16_t(n + (p.isFrame ? 1 : 0));
  return n;
}

// Sums encoded sizes, not length fields, so a frame with an overridden length doesn't shift later
// offsets. With 10 raw bytes ahead of the first frame, index 0 gives 138.
size_t Flic::FrameOffset(size_t index) const {
  size_t pos = 128, seen = 0;
  for (const Piece& p : pieces) {
    if (p.isFrame) {
      if (seen == index) return pos;
      ++seen;
      pos += p.frame.Encode().size();
    } else {
      pos += p.raw.size();
    }
  }
  return pos;  // one past the last piece
}

Bytes Flic::Encode() const {
  Bytes body;
  for (const Piece& p : pieces) PutBytes(body, p.isFrame ? p.frame.Encode() : p.raw);
  const uint16_t n = FrameCount();
  const int32_t off1 = n > 0 ? int32_t(FrameOffset(0)) : 0;
  const int32_t off2 = n > 1 ? int32_t(FrameOffset(1)) : 0;
  Bytes out = head.Encode(int32_t(128 + body.size()), n, off1, off2);
  PutBytes(out, body);
  // Cut last, so the header still describes the uncut file. A larger size adds no padding.
  if (truncate && *truncate < out.size()) out.resize(*truncate);
  return out;
}

bool Flic::Write(const std::string& path) const { return WriteBytes(path, Encode()); }

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first in the test, so it happens even after a short write; buffered bytes may
  // also fail only here.
  return std::fclose(f) == 0 && ok;
}

}  // namespace flicw
