// The byte-oriented picture chunks: FLI_BRUN (the whole picture, run-length
// coded) and FLI_LC (changed lines against the picture in the pages).
//
// A packet that would read past the payload ends the chunk: what came before
// it stays in the pages, nothing of it is written.
#include "engine/chunkio.h"

namespace Brenmoor {

namespace {

// One packet at most reads 128 bytes of source, rounded up.
constexpr uint32_t ByteReach = 128;

// The packet by packet form, for payloads that fill the scratch buffer to
// within a rounded-up run of its end.
void RunLengthExact(uint16_t length) {
  const uint32_t lines = head.height < 2 * PageLines ? head.height : 2 * PageLines;
  uint32_t posi = 0;
  for (uint32_t y = 0; y < lines; ++y) {
    if (posi >= length) return;
    uint8_t* page = PageOfLine(y);
    unsigned packets = data[posi++];
    uint32_t pos = LineStart(y);
    for (; packets > 0; --packets) {
      if (posi >= length) return;
      const int8_t size = int8_t(data[posi++]);
      if (size > 0) {
        if (posi >= length) return;
        if (page) FillRun(page, pos, data[posi], uint32_t(size));
        ++posi;
        pos += uint32_t(size);
      } else if (size < 0) {
        const uint32_t n = uint32_t(-size);
        if (posi + n > length) return;
        if (page) PutRun(page, pos, data + posi, n);
        posi += n;
        pos += n;
      }
    }
  }
}

}  // namespace

void ReadRunLength(uint16_t length) {
  if (!TakePayload(length)) return;
  if (!SourceSlack(length, ByteReach)) return RunLengthExact(length);
  const uint32_t lines = head.height < 2 * PageLines ? head.height : 2 * PageLines;
  uint32_t posi = 0;
  for (uint32_t y = 0; y < lines; ++y) {
    if (posi >= length) return;
    uint8_t* page = PageOfLine(y);
    unsigned packets = data[posi++];
    const uint32_t start = LineStart(y);
    // Bytes of the line the page can take; runs past it are cut.
    const uint32_t room = page ? TwkUnit::PageSize - start : 0;
    uint32_t rel = 0;
    bool cut = false;
    for (; packets > 0; --packets) {
      if (posi >= length) {
        cut = true;
        break;
      }
      const int8_t size = int8_t(data[posi++]);
      const bool lit = size < 0;
      const uint32_t n = uint32_t(lit ? -size : size);
      // Source bytes of the packet: the literal bytes, the repeated byte, or
      // none for size 0.
      const uint32_t take = lit ? n : uint32_t(size > 0);
      if (posi + take > length) {
        cut = true;
        break;
      }
      WideRun<1>(LineBuf + rel, data + posi, n, lit);
      posi += take;
      rel += n;
    }
    const uint32_t n = rel < room ? rel : room;
    if (n) std::memcpy(page + start, LineBuf, n);
    if (cut) return;
  }
}

void ReadLineCompressed(uint16_t length) {
  if (!TakePayload(length) || length < 4) return;
  // Locals, not the module's pointer or the writer's members: every page
  // store may alias those, so the loop would load them again per packet.
  const uint8_t* const src = data;
  const uint8_t* const end = src + length;
  const uint32_t first = uint32_t(src[0] | (src[1] << 8));
  const uint32_t count = uint32_t(src[2] | (src[3] << 8));
  const bool fast = SourceSlack(length, ByteReach);
  LineWriter out;
  // Each packet's place in the payload depends on the bytes of the one
  // before, so the loop runs at the speed of that chain: a pointer (no index
  // to add in each load) and a few plain operations from the size byte to
  // the next packet.
  const uint8_t* p = src + 4;
  for (uint32_t y = first; y < first + count; ++y) {
    uint8_t* const page = PageOfLine(y);
    // Lines only go down, so from the first line past the picture on
    // nothing more can be written: the rest of the chunk is passed over.
    if (page == nullptr) return;
    if (p >= end) return;
    unsigned packets = *p++;
    uint32_t pos = LineStart(y);
    if (packets == 0) continue;
    out.Begin(page, pos);
    const uint8_t* const snap = out.snap;
    const uint32_t start = out.start;
    // Runs ending at or before `wideEnd` leave their rounding inside the
    // saved bytes; positions only grow, so pos >= start holds throughout.
    const uint32_t wideEnd = fast ? out.snapEnd - Wide : 0;
    for (; packets > 0; --packets) {
      if (end - p < 2) return;
      pos += p[0];
      const int32_t size = int8_t(p[1]);
      p += 2;
      // Size 0 is a pure skip: no pixel byte follows.  Files written by the
      // classic tools rely on it.  Worked out in plain arithmetic: which
      // kind a packet is follows no pattern, so a branch on it mispredicts.
      const int32_t sign = size >> 31;
      const bool lit = size > 0;
      const uint32_t n = uint32_t((size ^ sign) - sign);
      // Source bytes: the literal bytes, the repeated byte, or none.
      const uint32_t take = uint32_t((size & ~sign) - sign);
      if (take > uint32_t(end - p)) return;
      if (fast && pos + n <= wideEnd) {
        WideRun<1>(page + pos, p, n, lit);
        Store16(page + pos + n, Load16(snap + (pos + n - start)));
      } else if (lit) {
        PutRun(page, pos, p, n);
      } else if (n) {
        FillRun(page, pos, p[0], n);
      }
      p += take;
      pos += n;
    }
    out.End(pos);
  }
}

}  // namespace Brenmoor
