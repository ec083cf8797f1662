// The on-disk records, decoded field by field from little-endian bytes so the
// engine never depends on the host's layout or alignment.
#include <cstring>

#include "engine/Brenmoor.h"

namespace Brenmoor {

namespace {
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
int32_t Le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                 (uint32_t(p[3]) << 24));
}
}  // namespace

void DecodeFLIHead(const uint8_t raw[FLIHeadSize], FLIHead& out) {
  out.flength = Le32(raw + 0);
  out.magic = Le16(raw + 4);
  out.frames = Le16(raw + 6);
  out.width = Le16(raw + 8);
  out.height = Le16(raw + 10);
  out.depth = Le16(raw + 12);
  out.flags = Le16(raw + 14);
  out.speed = Le32(raw + 16);
  out.reserved1 = Le16(raw + 20);
  out.created = Le32(raw + 22);
  out.creator = Le32(raw + 26);
  out.updated = Le32(raw + 30);
  out.updater = Le32(raw + 34);
  out.aspectx = Le16(raw + 38);
  out.aspecty = Le16(raw + 40);
  std::memcpy(out.reserved2, raw + 42, sizeof out.reserved2);
  out.oframe1 = Le32(raw + 80);
  out.oframe2 = Le32(raw + 84);
  std::memcpy(out.reserved3, raw + 88, sizeof out.reserved3);
}

void DecodeFrameHead(const uint8_t raw[FrameHeadSize], FrameHead& out) {
  out.length = Le32(raw + 0);
  out.magic = Le16(raw + 4);
  out.chunks = Le16(raw + 6);
  std::memcpy(out.expand, raw + 8, sizeof out.expand);
}

void DecodeChunkHead(const uint8_t raw[ChunkHeadSize], ChunkHead& out) {
  out.length = Le32(raw + 0);
  out.tp = Le16(raw + 4);
}

}  // namespace Brenmoor
