// Writes the fuzz seeds made by our writer into DIR: the well-formed set of
// writer_set.h and a few shapes that reach the loader's and the loop's other
// ways out (prefix-magic frames with a foreign chunk kind, a header counting
// more frames than stored, a file cut inside a chunk).
#include <cstdio>
#include <string>

#include "fuzz/writer_set.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  for (const auto& n : writerset::Files()) ok = n.flic.Write(dir + "/" + n.name) && ok;

  using namespace flicw;
  const Bytes p0 = writerset::Picture(200, 0), p1 = writerset::Picture(200, 1);
  {
    Flic f = writerset::Base(kFlcMagic, 200, 10);
    Frame a = MakeFrame({BrunChunk(p0.data(), 200)});
    a.magic = kPrefixMagic;
    Frame b = MakeFrame({MakeChunk(3, Bytes(20, 7)), DeltaChunk(p0.data(), p1.data(), 200)});
    b.magic = kPrefixMagic;
    f.AddFrame(a).AddFrame(b);
    ok = f.Write(dir + "/w_prefix_foreign_chunk.flc") && ok;
  }
  {
    Flic f = writerset::Base(kFliMagic, 200, 1);
    f.head.frames = 40;
    f.AddFrame(MakeFrame({BrunChunk(p0.data(), 200)}));
    ok = f.Write(dir + "/w_count_too_high.fli") && ok;
  }
  {
    Flic f = writerset::Base(kFlcMagic, 200, 1);
    f.AddFrame(MakeFrame({BrunChunk(p0.data(), 200)}));
    f.AddFrame(MakeFrame({DeltaChunk(p0.data(), p1.data(), 200)}));
    f.TruncateTo(f.FrameOffset(1) + 16 + 3);
    ok = f.Write(dir + "/w_cut_in_chunk_head.flc") && ok;
  }
  // The system's order, which the hosts' verdict follows: every frame loads
  // before the height is looked at, and that before a chunk plays; the
  // last frame loaded says whether a foreign chunk kind is passed over.
  {
    Frame foreign = MakeFrame({MakeChunk(3, Bytes(4, 7))});
    Frame black = MakeFrame({MakeChunk(kChunkBlack, {})});
    Flic load = writerset::Base(kFlcMagic, 200, 1);
    load.AddFrame(foreign).AddFrame(MakeFrame({BrunChunk(p0.data(), 200)}));
    load.TruncateTo(load.FrameOffset(1) + 40);
    ok = load.Write(dir + "/w_order_load_first.flc") && ok;
    Flic height = writerset::Base(kFlcMagic, 240, 1);
    height.AddFrame(foreign);
    ok = height.Write(dir + "/w_order_height_first.flc") && ok;
    Frame prefixBlack = black, prefixForeign = foreign;
    prefixBlack.magic = prefixForeign.magic = kPrefixMagic;
    Flic last = writerset::Base(kFlcMagic, 200, 1);
    last.AddFrame(foreign).AddFrame(prefixBlack);
    ok = last.Write(dir + "/w_prefix_magic_last.flc") && ok;
    Flic first = writerset::Base(kFlcMagic, 200, 1);
    first.AddFrame(prefixForeign).AddFrame(black);
    ok = first.Write(dir + "/w_prefix_magic_first.flc") && ok;
    Frame more = black;
    more.chunkCount = 3;
    Flic heads = writerset::Base(kFlcMagic, 200, 1);
    heads.AddFrame(black).AddFrame(more);
    ok = heads.Write(dir + "/w_chunk_heads_past_data.flc") && ok;
  }
  // Small files (a few hundred bytes) with every chunk kind, so that the
  // fuzzer can run with a small -max_len and still reach every decoder.
  for (uint16_t lines : {uint16_t(200), uint16_t(400)}) {
    for (uint16_t magic : {kFlcMagic, kFliMagic}) {
      Bytes a(size_t(320) * lines, 3), b = a, c = a;
      for (int y = 10; y < 18; ++y)
        for (int x = 20; x < 30; ++x)
          b[size_t(y) * 320 + size_t(x)] = 9, c[size_t(y + 5) * 320 + size_t(x + 7)] = 11;
      Bytes pal(768, 0);
      for (int i = 0; i < 16; ++i)
        pal[size_t(i) * 3] = uint8_t(i * 4), pal[size_t(i) * 3 + 2] = uint8_t(63 - i * 4);
      Flic f = writerset::Base(magic, lines, 1);
      f.AddFrame(MakeFrame({Color64Chunk(pal.data()), BrunChunk(a.data(), lines)}));
      f.AddFrame(MakeFrame({LCChunk(a.data(), b.data(), lines)}));
      f.AddFrame(MakeFrame({DeltaChunk(b.data(), c.data(), lines), Color256Chunk(pal.data())}));
      f.AddFrame(MakeFrame({MakeChunk(kChunkBlack, {}), MakeChunk(18, Bytes(12, 1))}));
      const std::string name = "/w_small" + std::to_string(lines) + (magic == kFliMagic ? ".fli" : ".flc");
      ok = f.Write(dir + name) && ok;
    }
  }
  // Files the system refuses and the player shows anyway, small: odd sizes
  // with every chunk kind, a prefix chunk before frame 1, a frame of magic
  // F5FAh, a chunk between frames, a file cut off inside a frame.
  for (const int w : {7, 100, 2048}) {
    const int h = w == 2048 ? 4 : (w == 7 ? 3 : 60);
    Bytes a(size_t(w) * size_t(h), 3), b = a, c = a;
    for (size_t i = 0; i < a.size(); i += 5) b[i] = uint8_t(i), c[(i * 7) % c.size()] = uint8_t(i >> 3);
    Bytes pal(768, 0);
    for (int i = 0; i < 256; ++i) pal[size_t(i) * 3 + 1] = uint8_t(i);
    Flic f = writerset::Base(kFlcMagic, uint16_t(h), 1);
    f.head.width = uint16_t(w);
    Bytes prefix;
    Put32(prefix, 6 + 4);
    Put16(prefix, 0xF100);
    prefix.insert(prefix.end(), 4, 0);
    f.AddRaw(prefix);
    f.AddFrame(MakeFrame({Color256Chunk(pal.data()), BrunChunk(a.data(), h, w)}));
    Frame other = MakeFrame({DeltaChunk(a.data(), b.data(), h, w), MakeChunk(3, Bytes(5, 1))});
    other.magic = 0xF5FA;
    f.AddFrame(other);
    Bytes between;
    Put32(between, 6 + 2);
    Put16(between, 0x1234);
    between.insert(between.end(), 2, 0);
    f.AddRaw(between);
    f.AddFrame(MakeFrame({LCChunk(b.data(), c.data(), h, w), Color64Chunk(pal.data())}));
    f.AddFrame(
        MakeFrame({CopyChunk(a.data(), h, w), MakeChunk(kChunkBlack, {}), MakeChunk(18, Bytes(8, 2))}));
    if (w == 100) f.TruncateTo(f.FrameOffset(3) + 30);
    ok = f.Write(dir + "/w_any" + std::to_string(w) + "x" + std::to_string(h) + ".flc") && ok;
  }
  return ok ? 0 : 1;
}
