// mkflics: writes the bundled animations.
//   mkflics OUTDIR            crusher.flc, tower400.flc and bounce.fli in OUTDIR
//   mkflics OUTDIR --png DIR  also a PNG of every frame in DIR
// Each file: a colour map and a byte-run picture in the first frame, a delta
// (word-oriented for .FLC, line-compressed for .FLI) in every later frame with
// a colour map where the palette changed, and the ring frame back to the
// first picture after the counted frames.
#include <cstdio>
#include <string>

#include "tools/flicwriter/flicwriter.h"
#include "tools/mkflics/chunks.h"
#include "tools/mkflics/scenes.h"

namespace mkflics {

bool WritePng(const std::string& path, const Picture& p);

namespace {

flicw::Frame Step(const Picture& prev, const Picture& cur, bool fli) {
  std::vector<flicw::Chunk> chunks;
  if (prev.pal != cur.pal) chunks.push_back(ColourChunk(cur.pal, &prev.pal, fli));
  chunks.push_back(DeltaChunk(prev.canvas, cur.canvas, fli));
  return flicw::MakeFrame(std::move(chunks));
}

flicw::Flic Build(const Scene& sc) {
  const bool fli = sc.magic == flicw::kFliMagic;
  flicw::Flic f;
  f.head.magic = sc.magic;
  f.head.width = uint16_t(sc.width);
  f.head.height = uint16_t(sc.height);
  f.head.speed = sc.speed;
  f.head.frames = uint16_t(sc.frames.size());
  f.AddFrame(
      flicw::MakeFrame({ColourChunk(sc.frames[0].pal, nullptr, fli), RunLengthChunk(sc.frames[0].canvas)}));
  for (size_t i = 1; i < sc.frames.size(); i++) f.AddFrame(Step(sc.frames[i - 1], sc.frames[i], fli));
  f.AddFrame(Step(sc.frames.back(), sc.frames.front(), fli));  // the ring frame
  return f;
}

bool Emit(const Scene& sc, const std::string& out, const std::string& png, const char* stem) {
  if (!Build(sc).Write(out)) {
    std::fprintf(stderr, "mkflics: cannot write %s\n", out.c_str());
    return false;
  }
  if (!png.empty())
    for (size_t i = 0; i < sc.frames.size(); i++)
      if (!WritePng(png + "/" + stem + "-" + std::to_string(i) + ".png", sc.frames[i])) return false;
  return true;
}

}  // namespace
}  // namespace mkflics

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--png")) {
    std::fprintf(stderr, "usage: mkflics OUTDIR [--png DIR]\n");
    return 2;
  }
  const std::string dir = argv[1], png = argc == 4 ? argv[3] : "";
  using namespace mkflics;
  bool ok = Emit(Crusher(), dir + "/crusher.flc", png, "crusher") &&
            Emit(Tower(), dir + "/tower400.flc", png, "tower400") &&
            Emit(Bounce(), dir + "/bounce.fli", png, "bounce");
  return ok ? 0 : 1;
}
