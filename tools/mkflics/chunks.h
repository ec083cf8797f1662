// The chunks of the bundled animations, from pictures and palettes.
#pragma once

#include "tools/flicwriter/flicwriter.h"
#include "tools/mkflics/draw.h"

namespace mkflics {

// The colour map of `pal` (type 4 with 0..255 components for .FLC, type 11
// with 0..63 for .FLI); with `prev`, only the entries that changed.
flicw::Chunk ColourChunk(const Palette& pal, const Palette* prev, bool fli);
// The whole picture, byte-run compressed (type 15).
flicw::Chunk RunLengthChunk(const Canvas& pic);
// What changed from `prev` to `cur`: word-oriented (type 7) for .FLC,
// line-compressed (type 12) for .FLI.
flicw::Chunk DeltaChunk(const Canvas& prev, const Canvas& cur, bool fli);

}  // namespace mkflics
