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
    Flic f = writerset::Base(FLC_MAGIC, 200, 10);
    Frame a = MakeFrame({BrunChunk(p0.data(), 200)});
    a.magic = PREFIX_MAGIC;
    Frame b = MakeFrame({MakeChunk(3, Bytes(20, 7)), DeltaChunk(p0.data(), p1.data(), 200)});
    b.magic = PREFIX_MAGIC;
    f.AddFrame(a).AddFrame(b);
    ok = f.Write(dir + "/w_prefix_foreign_chunk.flc") && ok;
  }
  {
    Flic f = writerset::Base(FLI_MAGIC, 200, 1);
    f.head.frames = 40;
    f.AddFrame(MakeFrame({BrunChunk(p0.data(), 200)}));
    ok = f.Write(dir + "/w_count_too_high.fli") && ok;
  }
  {
    Flic f = writerset::Base(FLC_MAGIC, 200, 1);
    f.AddFrame(MakeFrame({BrunChunk(p0.data(), 200)}));
    f.AddFrame(MakeFrame({DeltaChunk(p0.data(), p1.data(), 200)}));
    f.TruncateTo(f.FrameOffset(1) + 16 + 3);
    ok = f.Write(dir + "/w_cut_in_chunk_head.flc") && ok;
  }
  return ok ? 0 : 1;
}
