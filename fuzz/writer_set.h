// A set of small FLIC files made with our writer that between them carry
// every chunk kind the player decodes: byte run, line-compressed, word delta,
// 64- and 256-level colour maps, uncompressed, black and miniature, in
// 200- and 400-line files of both magics.  Used as fuzz seeds and as the
// writer's half of the conformance check against an independent decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"

namespace writerset {

using flicw::Bytes;

struct Named {
  std::string name;
  flicw::Flic flic;
};

// A picture with detail on every line (so every chunk kind has work to do)
// and a bright square whose place depends on `step`.
inline Bytes Picture(int lines, int step) {
  Bytes pic(size_t(320) * size_t(lines));
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < 320; ++x) {
      uint8_t v = uint8_t((x / 10) + (y / 10) * 7);
      if ((x + y) % 37 == 0) v = uint8_t(200 + (x ^ y) % 50);
      pic[size_t(y) * 320 + size_t(x)] = v;
    }
  const int sx = 20 + step * 23, sy = 15 + step * 11;
  for (int y = sy; y < sy + 30 && y < lines; ++y)
    for (int x = sx; x < sx + 40 && x < 320; ++x) pic[size_t(y) * 320 + size_t(x)] = uint8_t(250 + step % 6);
  return pic;
}

// 768 bytes in the range of the chunk: `max` is 63 or 255.
inline Bytes Palette(int max, int shift) {
  Bytes pal(768);
  for (int i = 0; i < 256; ++i) {
    pal[size_t(i) * 3 + 0] = uint8_t((i + shift) * max / 255 % (max + 1));
    pal[size_t(i) * 3 + 1] = uint8_t((255 - i) * max / 255);
    pal[size_t(i) * 3 + 2] = uint8_t(((i * 7 + shift) & 255) * max / 255);
  }
  return pal;
}

inline flicw::Flic Base(uint16_t magic, uint16_t lines, int32_t speed) {
  flicw::Flic f;
  f.head.magic = magic;
  f.head.height = lines;
  f.head.speed = speed;
  return f;
}

inline std::vector<Named> Files() {
  using namespace flicw;
  std::vector<Named> out;
  const Bytes p0 = Picture(200, 0), p1 = Picture(200, 1), p2 = Picture(200, 2), p3 = Picture(200, 3);
  const Bytes pal256 = Palette(255, 0), pal256b = Palette(255, 40);
  const Bytes pal64 = Palette(63, 0), pal64b = Palette(63, 17);

  {  // .FLC: 256-level map, byte run, word deltas, a partial map change.
    Flic f = Base(kFlcMagic, 200, 30);
    f.AddFrame(MakeFrame({Color256Chunk(pal256.data()), BrunChunk(p0.data(), 200)}));
    f.AddFrame(MakeFrame({DeltaChunk(p0.data(), p1.data(), 200)}));
    // The map after the picture: a map that opens a frame would reach the
    // display before the frame before it was ever seen with its own colours.
    f.AddFrame(
        MakeFrame({DeltaChunk(p1.data(), p2.data(), 200), Color256Chunk(pal256b.data(), pal256.data())}));
    out.push_back({"w_flc_brun_delta.flc", f});
  }
  {  // .FLI: 64-level map, byte run, line-compressed frames.
    Flic f = Base(kFliMagic, 200, 2);
    f.AddFrame(MakeFrame({Color64Chunk(pal64.data()), BrunChunk(p0.data(), 200)}));
    f.AddFrame(MakeFrame({LCChunk(p0.data(), p1.data(), 200)}));
    f.AddFrame(MakeFrame({LCChunk(p1.data(), p2.data(), 200), Color64Chunk(pal64b.data(), pal64.data())}));
    f.AddFrame(MakeFrame({LCChunk(p2.data(), p2.data(), 200)}));  // no change at all
    out.push_back({"w_fli_brun_lc.fli", f});
  }
  {  // Uncompressed, black, miniature, then uncompressed again.
    Flic f = Base(kFlcMagic, 200, 30);
    f.AddFrame(MakeFrame({Color256Chunk(pal256.data()), CopyChunk(p3.data(), 200)}));
    Bytes mini(64 * 40);
    for (size_t k = 0; k < mini.size(); ++k) mini[k] = uint8_t(k * 13);
    f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {}), MakeChunk(18, mini)}));
    f.AddFrame(MakeFrame({CopyChunk(p1.data(), 200)}));
    out.push_back({"w_copy_black_mini.flc", f});
  }
  {  // 400 lines: both pages through the compressed kinds and black (an
     // uncompressed 400-line picture is larger than any frame can be).
    const Bytes q0 = Picture(400, 0), q1 = Picture(400, 4), q2 = Picture(400, 7);
    Flic f = Base(kFlcMagic, 400, 30);
    f.AddFrame(MakeFrame({Color256Chunk(pal256.data()), BrunChunk(q0.data(), 400)}));
    f.AddFrame(MakeFrame({DeltaChunk(q0.data(), q1.data(), 400)}));
    f.AddFrame(MakeFrame({LCChunk(q1.data(), q2.data(), 400)}));
    f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {})}));
    f.AddFrame(MakeFrame({BrunChunk(q2.data(), 400)}));
    out.push_back({"w_tall400.flc", f});
  }
  return out;
}

// Files of many small changes at random places (a fixed seed): runs and
// skips of every length from 1 to 60, literal, repeated and in pairs, so the
// line-compressed and word-delta decoders meet packets of every size and
// every alignment.  A colour map whose 256 entries all differ makes every
// wrong index visible.  Not fuzz seeds (too large); compared with ffmpeg.
inline std::vector<Named> RandomFiles() {
  using namespace flicw;
  uint32_t state = 0x2545F491u;
  auto next = [&state](uint32_t n) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % n;
  };
  Bytes pal(768);
  for (int i = 0; i < 256; ++i) {
    pal[size_t(i) * 3 + 0] = uint8_t((i & 63) << 2);
    pal[size_t(i) * 3 + 1] = uint8_t((i >> 6) * 80);
    pal[size_t(i) * 3 + 2] = uint8_t((63 - (i & 63)) << 2);
  }
  std::vector<Named> out;
  for (uint16_t lines : {uint16_t(200), uint16_t(400)}) {
    for (uint16_t magic : {kFlcMagic, kFliMagic}) {
      Bytes pic = Picture(lines, 0);
      Flic f = Base(magic, lines, magic == kFliMagic ? 2 : 30);
      f.AddFrame(MakeFrame({Color256Chunk(pal.data()), BrunChunk(pic.data(), lines)}));
      for (int frame = 1; frame < 12; ++frame) {
        Bytes nextPic = pic;
        for (int edit = 0; edit < 40; ++edit) {
          const uint32_t y = next(lines), x = next(320), len = 1 + next(60);
          const uint32_t kind = next(3);
          const uint8_t a = uint8_t(next(256)), b = uint8_t(next(256));
          for (uint32_t k = 0; k < len && x + k < 320; ++k) {
            uint8_t& px = nextPic[size_t(y) * 320 + x + k];
            px = kind == 0 ? a : kind == 1 ? uint8_t(next(256)) : (k % 2 ? b : a);
          }
        }
        f.AddFrame(MakeFrame({magic == kFliMagic ? LCChunk(pic.data(), nextPic.data(), lines)
                                                 : DeltaChunk(pic.data(), nextPic.data(), lines)}));
        pic = nextPic;
      }
      out.push_back({"r_edits" + std::to_string(lines) + (magic == kFliMagic ? ".fli" : ".flc"), f});
    }
  }
  return out;
}

}  // namespace writerset
