// The bundled animations' chunks, through the FLIC writer's encoders.
#include "tools/mkflics/chunks.h"

#include <array>

#include "tools/flicwriter/encode.h"

namespace mkflics {
namespace {

// 768 bytes of red, green, blue: 6-bit values as they are for the 64-level
// map, widened to 8 bits (v << 2 | v >> 4) for the 256-level one.
std::array<uint8_t, 768> Flat(const Palette& pal, bool fli) {
  std::array<uint8_t, 768> out{};
  for (size_t i = 0; i < 256; i++)
    for (size_t k = 0; k < 3; k++) {
      uint8_t v = pal[i][k];
      out[i * 3 + k] = fli ? v : uint8_t((v << 2) | (v >> 4));
    }
  return out;
}

}  // namespace

flicw::Chunk ColourChunk(const Palette& pal, const Palette* prev, bool fli) {
  const auto cur = Flat(pal, fli);
  std::array<uint8_t, 768> before{};
  if (prev) before = Flat(*prev, fli);
  const uint8_t* p = prev ? before.data() : nullptr;
  return fli ? flicw::Color64Chunk(cur.data(), p) : flicw::Color256Chunk(cur.data(), p);
}

flicw::Chunk RunLengthChunk(const Canvas& pic) { return flicw::BrunChunk(pic.px.data(), pic.height); }

flicw::Chunk DeltaChunk(const Canvas& prev, const Canvas& cur, bool fli) {
  return fli ? flicw::LCChunk(prev.px.data(), cur.px.data(), cur.height)
             : flicw::DeltaChunk(prev.px.data(), cur.px.data(), cur.height);
}

}  // namespace mkflics
