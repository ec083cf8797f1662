// Chunk decoders and page copies: ns per chunk and MB/s of picture written,
// with a plain memcpy of the same bytes beside each as the limit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/TwkUnit.h"
#include "engine/Brenmoor.h"
#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"

namespace {

using namespace Brenmoor;
using flicw::Bytes;

// Times single encoded chunks through PlayFrame, and the copying of whole pages to the screen.
// Cases encodes synthetic pictures and a palette, Frame wraps each payload in a frame record, and
// RunDecoder replays that record into the one page Setup allocates. The page is never cleared
// between runs, so each decoder starts on whatever the one before it left there, and McgaPageCopy
// reads the same page.
struct Setup {
  Setup() {
    vpc::SetDisplay(vpc::Display::None);
    data = static_cast<uint8_t*>(rtl::GetMem(BufSize, kBufSlack));
    to.page1 = static_cast<uint8_t*>(rtl::GetMem(TwkUnit::kPageSize));
    to.lines = 200;
    std::memset(to.page1, 0, TwkUnit::kPageSize);
  }
  Target to;
};
// Built on the first call and kept until the process ends. The page copies call it before they set
// a video mode, so that the display is already None by then.
Setup& Machine() {
  static Setup s;
  return s;
}

// A scene with big flat areas, fine detail and a moving block.
Bytes Scene(int shift) {
  Bytes p(64000);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      uint8_t v = uint8_t(y / 20 * 16 + x / 40);
      if (y % 16 < 3) v = uint8_t((x * 7 + y) ^ (x >> 2));
      // Subtracting `shift` moves the stripes with the block: x = 63 at shift 3 gets the value x =
      // 60 has at shift 0.
      if (x >= 60 + shift && x < 160 + shift && y >= 50 && y < 150) v = uint8_t(200 + (x - shift + y) % 8);
      p[size_t(y) * 320 + x] = v;
    }
  return p;
}

// A frame of one chunk of `type`, as the frame store holds it.
struct Chunk {
  std::unique_ptr<uint8_t[]> bytes;
  FramesRec rec{};
};
Chunk Frame(uint16_t type, const Bytes& payload) {
  Chunk c;
  const size_t n = payload.size() + 6;
  Bytes head;
  flicw::Put32(head, uint32_t(n));
  flicw::Put16(head, type);
  c.bytes.reset(new uint8_t[n]);
  std::memcpy(c.bytes.get(), head.data(), 6);
  std::memcpy(c.bytes.get() + 6, payload.data(), payload.size());
  c.rec.FrameData = c.bytes.get();
  // The size counts the 6 header bytes and must fit 16 bits, so a payload may have at most 65529
  // bytes; the largest here, the raw picture, gives 64006.
  c.rec.FrameSize = uint16_t(n);
  c.rec.Chunks = 1;
  return c;
}

// The chunk through the frame decoder playback uses, without its waits.
void RunDecoder(benchmark::State& state, uint16_t type, const Bytes& payload) {
  const Target to = Machine().to;
  Chunk c = Frame(type, payload);
  for (auto _ : state) {
    PlayFrame(&c.rec, to, false);
    benchmark::DoNotOptimize(to.page1[100]);
  }
  // `c` dies on return, so the engine's global must not go on pointing at its record.
  CurrentFrame = nullptr;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
}

void Memcpy(benchmark::State& state, size_t n) {
  std::vector<uint8_t> src(n, 1), dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

struct Case {
  const char* name;
  uint16_t type;
  Bytes payload;
};

std::vector<Case> Cases() {
  Bytes pal(768);
  for (size_t k = 0; k < pal.size(); ++k) pal[k] = uint8_t(k);
  // The scenes differ only in rows 50 to 149, columns 60 to 162, which bounds what the two delta
  // encoders have to store.
  const Bytes a = Scene(0), b = Scene(3);
  return {
      {"ColorMap256", FLI_256, flicw::EncodeColorMap(pal.data())},
      {"CopyWhole", FLI_COPY, a},
      {"ByteRun", FLI_BRUN, flicw::EncodeBrun(a.data(), 200)},
      {"LineCompressed", FLI_LC, flicw::EncodeLC(a.data(), b.data(), 200)},
      {"WordDelta", FLI_DELTA, flicw::EncodeDelta(a.data(), b.data(), 200)},
  };
}

void McgaPageCopy(benchmark::State& state) {
  Machine();
  TwkUnit::GoMCGA();
  for (auto _ : state) TwkUnit::CopyPage2_386(Machine().to.page1, vpc::kSegA000);
  state.SetBytesProcessed(int64_t(state.iterations()) * 64000);
}
BENCHMARK(McgaPageCopy);

void TweakedPageCopy(benchmark::State& state) {
  Machine();
  if (TwkUnit::InitTweak() != 0) {
    state.SkipWithError("tweaked mode not available");
    return;
  }
  for (auto _ : state) TwkUnit::TwkCopyPage2();
  state.SetBytesProcessed(int64_t(state.iterations()) * 128000);
  // Reached only after InitTweak succeeded; the error path returns before it.
  TwkUnit::ReleasePages();
}
BENCHMARK(TweakedPageCopy);

}  // namespace

// Each decoder over its payload, then memcpy of as many bytes.
int main(int argc, char** argv) {
  for (const Case& c : Cases()) {
    // The benchmarks run after this loop, when the vector from Cases() is gone, so the lambda
    // holds its own copy of the case.
    benchmark::RegisterBenchmark(c.name, [c](benchmark::State& s) { RunDecoder(s, c.type, c.payload); });
    benchmark::RegisterBenchmark((std::string("Memcpy/") + c.name).c_str(),
                                 [n = c.payload.size()](benchmark::State& s) { Memcpy(s, n); });
  }
  benchmark::RegisterBenchmark("Memcpy/Page", [](benchmark::State& s) { Memcpy(s, 64000); });
  benchmark::RegisterBenchmark("Memcpy/TwoPages", [](benchmark::State& s) { Memcpy(s, 128000); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
