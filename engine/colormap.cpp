// Colour-map chunks (FLI_256 and FLI_Color): palette packets into curpal,
// then all 256 entries to the DAC.
#include "engine/chunkio.h"
#include "platform/vpc/vpc.h"

namespace Brenmoor {

void ReadColorMap(uint16_t length, uint8_t range) {
  const unsigned shift = range == 63 ? 0 : 2;
  if (TakePayload(length) && length >= 1) {
    // Only the low byte of the packet-count word counts.
    const unsigned packets = data[0];
    uint32_t posi = 2;
    uint8_t curcol = 0;
    for (unsigned p = 0; p < packets; ++p) {
      if (posi + 2 > length) break;
      const uint8_t skip = data[posi];
      const uint32_t count = data[posi + 1] == 0 ? 256 : data[posi + 1];
      posi += 2;
      // A packet whose colours run past the payload is not applied, and
      // nothing after it is read.
      if (posi + 3 * count > length) break;
      // The index is 8 bits wide, but a packet that would run past entry 255
      // is cut there instead of wrapping onto entry 0; its bytes are still
      // taken, so the next packet is read right after them, and its skip
      // counts from the index the 8-bit arithmetic gives.
      const uint32_t first = uint32_t(curcol) + skip;
      for (uint32_t k = 0; k < count && first + k <= 255; ++k) {
        const uint8_t* c = data + posi + 3 * k;
        uint8_t* e = curpal[first + k];
        e[0] = uint8_t(c[0] >> shift);
        e[1] = uint8_t(c[1] >> shift);
        e[2] = uint8_t(c[2] >> shift);
      }
      posi += 3 * count;
      curcol = uint8_t(first + count);
    }
  }
  // Sent after every colour chunk, changed or not.
  vpc::BiosSetDacBlock(0, 256, &curpal[0][0]);
}

}  // namespace Brenmoor
