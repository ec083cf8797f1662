// The word-delta chunk (FLI_DELTA): line skips, last-pixel words and runs of
// two-pixel pairs against the picture in the pages.
//
// Opcodes or packets that would read past the payload end the chunk: what
// came before stays in the pages.
#include "engine/chunkio.h"

namespace Brenmoor {

void ReadDeltaCompressed(uint16_t length) {
  if (!TakePayload(length) || length < 2) return;
  uint32_t lines = uint32_t(data[0] | (data[1] << 8));
  uint32_t posi = 2;
  uint32_t y = 0;
  // One packet at most reads 256 bytes of source, rounded up.
  const bool fast = SourceSlack(length, 256);
  LineWriter out;
  while (lines > 0) {
    // The current line only goes down: once it is past the picture no pixel
    // can be written any more, and the rest of the chunk is passed over.
    uint8_t* page = PageOfLine(y);
    if (page == nullptr) return;
    if (posi + 2 > length) return;
    const uint16_t w = uint16_t(data[posi] | (data[posi + 1] << 8));
    posi += 2;
    if ((w & 0xC000) == 0xC000) {
      y += 65536u - w;
      continue;
    }
    if (w & 0x8000) {
      out.Poke(page, LineStart(y) + LineBytes - 1, uint8_t(w));
      continue;
    }
    --lines;
    uint32_t pos = LineStart(y);
    if (w) out.Begin(page, pos);
    for (uint32_t packets = w; packets > 0; --packets) {
      if (posi + 2 > length) return;
      pos += data[posi];
      const int8_t count = int8_t(data[posi + 1]);
      posi += 2;
      if (count == 0) break;  // ends the line record
      const bool lit = count > 0;
      const uint32_t n = 2 * uint32_t(lit ? count : -count);
      const uint32_t take = lit ? n : 2;
      if (posi + take > length) return;
      if (fast && out.Fits(pos, n)) {
        out.Run<2>(pos, data + posi, n, lit);
      } else if (lit) {
        PutRun(page, pos, data + posi, n);
      } else {
        FillPairRun(page, pos, data[posi], data[posi + 1], n);
      }
      posi += take;
      pos += n;
    }
    out.End(pos);
    ++y;
  }
}

}  // namespace Brenmoor
