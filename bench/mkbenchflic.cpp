// Writes the benchmark animations (see benchflics.h) for the whole-process
// comparisons in bench/scripts.
//
//   mkbenchflic kind KIND FRAMES LINES OUT    KIND: brun lc delta color256 color64 copy
//   mkbenchflic long FRAMES OUT               word deltas after one BRUN frame
//   mkbenchflic sized FRAMES NOISY BYTES OUT  BRUN frames of NOISY noise lines,
//                                             padded to BYTES per frame (0: none)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/benchflics.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: mkbenchflic kind KIND FRAMES LINES OUT | long FRAMES OUT | "
               "sized FRAMES NOISY BYTES OUT\n");
  return 2;
}

int Done(const flicw::Flic& f, const char* out) {
  if (!f.Write(out)) {
    std::fprintf(stderr, "mkbenchflic: cannot write %s\n", out);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string what = argv[1];
  if (what == "kind" && argc == 6) {
    const std::string k = argv[2];
    using zbench::Kind;
    for (Kind kind : {Kind::Brun, Kind::LC, Kind::Delta, Kind::Color256, Kind::Color64, Kind::Copy}) {
      if (k == zbench::KindName(kind))
        return Done(zbench::MakeKindFlic(kind, std::atoi(argv[3]), std::atoi(argv[4])), argv[5]);
    }
    return Usage();
  }
  if (what == "long" && argc == 4) return Done(zbench::MakeLongFlic(std::atoi(argv[2])), argv[3]);
  if (what == "sized" && argc == 6)
    return Done(zbench::MakeSizedFlic(std::atoi(argv[2]), std::atoi(argv[3]), uint32_t(std::atoi(argv[4]))),
                argv[5]);
  return Usage();
}
