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
  return ok ? 0 : 1;
}
