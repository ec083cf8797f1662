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

namespace {

using namespace Brenmoor;
using flicw::Bytes;

struct Setup {
  Setup() {
    vpc::SetDisplay(vpc::Display::None);
    data = static_cast<uint8_t*>(rtl::GetMem(BufSize));
    head.height = 200;
    TwkUnit::screen21 = static_cast<TwkUnit::VirScreenPtr>(rtl::GetMem(TwkUnit::PageSize));
    TwkUnit::s21seg = reinterpret_cast<uint8_t*>(TwkUnit::screen21);
    std::memset(TwkUnit::s21seg, 0, TwkUnit::PageSize);
  }
};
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
      if (x >= 60 + shift && x < 160 + shift && y >= 50 && y < 150) v = uint8_t(200 + (x - shift + y) % 8);
      p[size_t(y) * 320 + x] = v;
    }
  return p;
}

struct Chunk {
  std::unique_ptr<uint8_t[]> bytes;
  FramesRec rec{};
};
Chunk Frame(const Bytes& payload) {
  Chunk c;
  const size_t n = payload.size() + 6;
  c.bytes.reset(new uint8_t[n]);
  std::memset(c.bytes.get(), 0, 6);
  std::memcpy(c.bytes.get() + 6, payload.data(), payload.size());
  c.rec.FrameData = c.bytes.get();
  c.rec.FrameSize = uint16_t(n);
  c.rec.Chunks = 1;
  return c;
}

template <class Decode>
void RunDecoder(benchmark::State& state, const Bytes& payload, Decode decode) {
  Machine();
  Chunk c = Frame(payload);
  CurrentFrame = &c.rec;
  for (auto _ : state) {
    Offset = 6;
    decode(uint16_t(payload.size()));
    benchmark::DoNotOptimize(TwkUnit::s21seg[100]);
  }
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

using DecodeFn = void (*)(uint16_t);
struct Case {
  const char* name;
  Bytes payload;
  DecodeFn decode;
};

std::vector<Case> Cases() {
  Bytes pal(768);
  for (size_t k = 0; k < pal.size(); ++k) pal[k] = uint8_t(k);
  const Bytes a = Scene(0), b = Scene(3);
  return {
      {"ColorMap256", flicw::EncodeColorMap(pal.data()), [](uint16_t n) { ReadColorMap(n, 255); }},
      {"CopyWhole", a, [](uint16_t) { CopyUncompressed(); }},
      {"ByteRun", flicw::EncodeBrun(a.data(), 200), [](uint16_t n) { ReadRunLength(n); }},
      {"LineCompressed", flicw::EncodeLC(a.data(), b.data(), 200), [](uint16_t n) { ReadLineCompressed(n); }},
      {"WordDelta", flicw::EncodeDelta(a.data(), b.data(), 200), [](uint16_t n) { ReadDeltaCompressed(n); }},
  };
}

void McgaPageCopy(benchmark::State& state) {
  Machine();
  TwkUnit::GoMCGA();
  for (auto _ : state) TwkUnit::CopyPage2_386(TwkUnit::s21seg, vpc::SegA000);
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
  // Back to a page 1 of the benchmarks' own for whatever runs next.
  TwkUnit::ReleasePages();
  Machine() = Setup();
}
BENCHMARK(TweakedPageCopy);

}  // namespace

// Each decoder over its payload, then memcpy of as many bytes.
int main(int argc, char** argv) {
  for (const Case& c : Cases()) {
    benchmark::RegisterBenchmark(c.name, [c](benchmark::State& s) { RunDecoder(s, c.payload, c.decode); });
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
