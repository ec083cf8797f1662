// The word-delta chunk (FLI_DELTA): line skips, last-pixel words and runs of
// two-pixel pairs against the picture in the pages.
//
// Opcodes or packets that would read past the payload end the chunk: what
// came before stays in the pages.
#include "engine/decoders.h"

namespace Brenmoor {

void DeltaCompressed(Reader in, const Target& to) {
  uint16_t records;
  if (!in.Get16(records)) return;
  uint32_t lines = records;
  uint32_t y = 0;
  const Target t = to;
  LineWriter out(t);
  while (lines > 0) {
    // The current line only goes down: once it is past the picture no pixel
    // can be written any more, and the rest of the chunk is passed over.
    uint8_t* page = PageOfLine(t, y);
    if (page == nullptr) return;
    uint16_t w;
    if (!in.Get16(w)) return;
    if ((w & 0xC000) == 0xC000) {
      y += 65536u - w;
      continue;
    }
    if (w & 0x8000) {
      out.Poke(page, LineStart(t, y) + t.width - 1, uint8_t(w));
      continue;
    }
    --lines;
    if (w) {
      uint32_t pos = LineStart(t, y);
      const Line line = out.Begin(page, pos);
      for (uint32_t packets = w; packets > 0; --packets) {
        if (!in.Has(2)) return;
        pos += in.p[0];
        const int8_t count = int8_t(in.p[1]);
        in.Pass(2);
        if (count == 0) break;  // ends the line record
        const bool lit = count > 0;
        const uint32_t n = 2 * uint32_t(lit ? count : -count);
        const uint32_t take = lit ? n : 2;
        if (!in.Has(take)) return;
        line.Run<2>(pos, in.p, n, lit);
        in.Pass(take);
        pos += n;
      }
      out.End(pos);
    }
    ++y;
  }
}

void ReadDeltaCompressed(uint16_t length, const Target& to) {
  Reader in;
  if (TakePayload(length, in)) DeltaCompressed(in, to);
}

}  // namespace Brenmoor
