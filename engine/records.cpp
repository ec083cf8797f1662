// The on-disk records, decoded field by field from little-endian bytes so the
// engine never depends on the host's layout or alignment.  Each record is
// read whole first, so the reads here need no test of their own.
#include <cstring>

#include "engine/Brenmoor.h"
#include "platform/rtl/reader.h"

namespace Brenmoor {

void DecodeFLIHead(const uint8_t raw[kFliHeadSize], FLIHead& out) {
  rtl::Reader in(raw, kFliHeadSize);
  out.flength = int32_t(in.U32());
  out.magic = in.U16();
  out.frames = in.U16();
  out.width = in.U16();
  out.height = in.U16();
  out.depth = in.U16();
  out.flags = in.U16();
  out.speed = int32_t(in.U32());
  out.reserved1 = in.U16();
  out.created = int32_t(in.U32());
  out.creator = int32_t(in.U32());
  out.updated = int32_t(in.U32());
  out.updater = int32_t(in.U32());
  out.aspectx = in.U16();
  out.aspecty = in.U16();
  std::memcpy(out.reserved2, in.Bytes(sizeof out.reserved2), sizeof out.reserved2);
  out.oframe1 = int32_t(in.U32());
  out.oframe2 = int32_t(in.U32());
  std::memcpy(out.reserved3, in.Bytes(sizeof out.reserved3), sizeof out.reserved3);
}

void DecodeFrameHead(const uint8_t raw[FrameHeadSize], FrameHead& out) {
  rtl::Reader in(raw, FrameHeadSize);
  out.length = int32_t(in.U32());
  out.magic = in.U16();
  out.chunks = in.U16();
  std::memcpy(out.expand, in.Bytes(sizeof out.expand), sizeof out.expand);
}

void DecodeChunkHead(const uint8_t raw[ChunkHeadSize], ChunkHead& out) {
  rtl::Reader in(raw, ChunkHeadSize);
  out.length = int32_t(in.U32());
  out.tp = in.U16();
}

}  // namespace Brenmoor
