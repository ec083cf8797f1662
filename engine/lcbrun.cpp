// The byte-oriented picture chunks: FLI_BRUN (the whole picture, run-length
// coded) and FLI_LC (changed lines against the picture in the pages).
//
// A packet that would read past the payload ends the chunk: what came before
// it stays in the pages, nothing of it is written.
#include "engine/decoders.h"

namespace Brenmoor {

void RunLength(Reader in, const Target& to) {
  const Target t = to;
  // An index from the payload's start rather than the reader's pointer:
  // measured, BRUN's packet loop is a few per cent faster this way (its
  // literal runs are long, and the index keeps the source address simple).
  const uint8_t* const src = in.p;
  const uint32_t length = uint32_t(in.Left());
  const uint32_t lines = t.lines < 2 * t.pageLines ? t.lines : 2 * t.pageLines;
  const uint32_t size = PageBytes(t);
  uint32_t posi = 0;
  for (uint32_t y = 0; y < lines; ++y) {
    if (posi >= length) return;
    uint8_t* page = PageOfLine(t, y);
    unsigned packets = src[posi++];
    if (t.widthRuns) packets = ~0u;
    const uint32_t stop = t.widthRuns ? t.width : ~0u;
    const uint32_t start = LineStart(t, y);
    // Bytes of the line the page can take; runs past it are cut.
    const uint32_t room = page ? size - start : 0;
    uint32_t rel = 0;
    bool cut = false;
    for (; packets > 0 && rel < stop; --packets) {
      if (posi >= length) {
        cut = true;
        break;
      }
      const int8_t size = int8_t(src[posi++]);
      const bool lit = size < 0;
      const uint32_t n = uint32_t(lit ? -size : size);
      // Source bytes of the packet: the literal bytes, the repeated byte, or
      // none for size 0.
      const uint32_t take = lit ? n : uint32_t(size > 0);
      if (posi + take > length) {
        cut = true;
        break;
      }
      WideRun<1>(LineBuf + rel, src + posi, n, lit);
      posi += take;
      rel += n;
    }
    const uint32_t n = rel < room ? rel : room;
    if (n) std::memcpy(page + start, LineBuf, n);
    if (cut) return;
  }
}

void LineCompressed(Reader in, const Target& to) {
  if (!in.Has(4)) return;
  const uint32_t first = in.U16();
  const uint32_t count = in.U16();
  const Target t = to;
  LineWriter out(t);
  // Each packet's place in the payload depends on the bytes of the one
  // before, so the loop runs at the speed of that chain: a pointer (no index
  // to add in each load) and a few plain operations from the size byte to
  // the next packet.
  for (uint32_t y = first; y < first + count; ++y) {
    uint8_t* const page = PageOfLine(t, y);
    // Lines only go down, so from the first line past the picture on
    // nothing more can be written: the rest of the chunk is passed over.
    if (page == nullptr) return;
    if (in.AtEnd()) return;
    unsigned packets = in.U8();
    uint32_t pos = LineStart(t, y);
    if (packets == 0) continue;
    const Line line = out.Begin(page, pos);
    for (; packets > 0; --packets) {
      if (!in.Has(2)) return;
      pos += in.p[0];
      const int32_t size = int8_t(in.p[1]);
      in.Pass(2);
      // Size 0 is a pure skip: no pixel byte follows.  Files written by the
      // classic tools rely on it.  Worked out in plain arithmetic: which
      // kind a packet is follows no pattern, so a branch on it mispredicts.
      const int32_t sign = size >> 31;
      const bool lit = size > 0;
      const uint32_t n = uint32_t((size ^ sign) - sign);
      // Source bytes: the literal bytes, the repeated byte, or none.
      const uint32_t take = uint32_t((size & ~sign) - sign);
      if (!in.Has(take)) return;
      line.Run<1>(pos, in.p, n, lit);
      in.Pass(take);
      pos += n;
    }
    out.End(pos);
  }
}

void ReadRunLength(uint16_t length, const Target& to) {
  Reader in;
  if (TakePayload(length, in)) RunLength(in, to);
}

void ReadLineCompressed(uint16_t length, const Target& to) {
  Reader in;
  if (TakePayload(length, in)) LineCompressed(in, to);
}

}  // namespace Brenmoor
