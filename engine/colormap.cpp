// Colour-map chunks (FLI_256 and FLI_Color): palette packets into curpal,
// then all 256 entries to the DAC.
#include "engine/decoders.h"
#include "platform/vpc/vpc.h"

namespace Brenmoor {

namespace {

struct LevelTables {
  Levels same, shift2, wide6;  // v as it is (shift 0, bits 8), v >> 2, 6 bits widened
  constexpr LevelTables() : same{}, shift2{}, wide6{} {
    for (int v = 0; v < 256; ++v) {
      same[v] = uint8_t(v);
      shift2[v] = uint8_t(v >> 2);
      wide6[v] = uint8_t((v << 2) | ((v & 63) >> 4));
    }
  }
};
constexpr LevelTables tables;

}  // namespace

const Levels& SystemLevels(unsigned shift) { return shift == 0 ? tables.same : tables.shift2; }
const Levels& FileLevels(unsigned bits) { return bits == 6 ? tables.wide6 : tables.same; }

void ColorMap(Reader in, const Levels& level, uint8_t pal[256][3]) {
  // Only the low byte of the packet-count word counts.
  uint8_t packets;
  if (!in.Get8(packets) || !in.Skip(1)) return;
  uint8_t curcol = 0;
  for (unsigned p = 0; p < packets; ++p) {
    if (!in.Has(2)) return;
    const uint8_t skip = in.U8();
    const uint8_t c = in.U8();
    const uint32_t count = c == 0 ? 256 : c;
    // A packet whose colours run past the payload is not applied, and
    // nothing after it is read.
    const uint8_t* colours;
    if (!in.Take(3 * count, colours)) return;
    // The index is 8 bits wide, but a packet that would run past entry 255
    // is cut there instead of wrapping onto entry 0; its bytes are still
    // taken, so the next packet is read right after them, and its skip
    // counts from the index the 8-bit arithmetic gives.
    const uint32_t first = uint32_t(curcol) + skip;
    if (first <= 255) {
      // The packet's components, as far as entry 255, in one run of bytes.
      const uint32_t n = 3 * (count < 256 - first ? count : 256 - first);
      uint8_t* const e = &pal[0][0] + 3 * first;
      for (uint32_t k = 0; k < n; ++k) e[k] = level[colours[k]];
    }
    curcol = uint8_t(first + count);
  }
}

void ReadColorMap(uint16_t length, uint8_t range) {
  Reader in;
  if (TakePayload(length, in)) ColorMap(in, SystemLevels(range == 63 ? 0 : 2), curpal);
  // Sent after every colour chunk, changed or not.
  vpc::BiosSetDacBlock(0, 256, &curpal[0][0]);
}

}  // namespace Brenmoor
