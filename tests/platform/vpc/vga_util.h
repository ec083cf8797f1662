// Helpers shared by the VGA tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vpc/vpc.h"

namespace vgatest {

inline uint8_t Expand(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// Enough machine time for at least one retrace to fall in it.
constexpr uint64_t kRetraceClocks = vpc::kPitHz / vpc::kRetraceHz + 1;

// A palette in which entry i is (i & 63, (i >> 2) & 63, 63 - (i & 63)).
inline std::vector<uint8_t> TestPalette() {
  std::vector<uint8_t> pal(768);
  for (int i = 0; i < 256; ++i) {
    pal[i * 3] = static_cast<uint8_t>(i & 63);
    pal[i * 3 + 1] = static_cast<uint8_t>((i >> 2) & 63);
    pal[i * 3 + 2] = static_cast<uint8_t>(63 - (i & 63));
  }
  return pal;
}

// The colour index of picture pixel (y, x) in the test pictures.
inline uint8_t Pattern(int y, int x) { return static_cast<uint8_t>(x * 3 + y * 7 + (x >> 4)); }

// Puts a 320 x rows picture of Pattern into unchained video memory the way
// the display's copy does: plane x % 4 at offset y * 80 + x / 4.
inline void WritePlanar(int rows) {
  std::vector<uint8_t> line(320);
  for (int p = 0; p < 4; ++p) {
    vpc::Out16(0x3C4, static_cast<uint16_t>((1u << p) << 8 | 0x02));
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < 320; ++x) line[x] = Pattern(y, x);
      vpc::VideoWrite(static_cast<uint32_t>(y * 80), line.data() + p, 80, 4);
    }
  }
  vpc::Out16(0x3C4, 0x0102);
}

}  // namespace vgatest
