// The VGA's costs per presentation: the 320x200 block copy, the 400-line
// copy as the display makes it (321 map-mask writes and 320 strided writes
// per page), and the scan-out a frontend makes at every retrace.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/rtl/graph.h"
#include "platform/vpc/private/held_card.h"
#include "platform/vpc/vpc.h"

namespace {

// 64000 bytes make one 320x200 page. The values wrap modulo 256, and the seed shifts them, so
// pages with different seeds differ at every byte.
std::vector<uint8_t> Page(uint8_t seed) {
  std::vector<uint8_t> p(64000);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + seed);
  return p;
}

// Autodetect callback for the user driver: Tweak passes Detect to InitGraph, and the 0 returned
// here stands for the mode to use.
int16_t DetectTweak() {
  rtl::RegisterBGIdriver(rtl::TWEAK);
  return 0;
}

void Tweak() {
  vpc::SetClockMode(vpc::ClockMode::Simulated);
  rtl::GraphInit();
  rtl::InstallUserDriver("Twk256", &DetectTweak);
  int16_t d = rtl::Detect, m = 0;
  rtl::InitGraph(d, m, "");
}

void BM_Chain4Copy64000(benchmark::State& state) {
  vpc::BiosSetMode(0x13);
  auto page = Page(1);
  for (auto _ : state) {
    vpc::VideoWrite(0, page.data(), page.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64000);
}
BENCHMARK(BM_Chain4Copy64000);

// One page into the four planes from `start` on, the way the display does.
void CopyPlanar(const uint8_t* page, uint32_t start) {
  // Sequencer register 2 is the map mask; the high byte 01 selects plane 0 alone.
  vpc::held::Out16(0x3C4, 0x0102);
  uint32_t s = 0, d = start;
  // 80 groups of 800 pixels cover the 64000-byte page. Each plane takes every fourth pixel, 200
  // bytes per group, so group 1 reads from page + 800 and writes at start + 200.
  for (int group = 0; group < 80; ++group) {
    for (unsigned p = 0; p < 4; ++p) {
      // Plane 0 is already selected here; p = 2, for example, gives 0x0402.
      if (p) vpc::held::Out16(0x3C4, static_cast<uint16_t>((1u << p) << 8 | 0x02));
      vpc::held::VideoWrite(d, page + s + p, 200, 4);
    }
    // Back to plane 0, which the next group's first write relies on.
    vpc::held::Out16(0x3C4, 0x0102);
    s += 800;
    d += 200;
  }
}

void BM_Tweak400LinePresentation(benchmark::State& state) {
  Tweak();
  auto p1 = Page(1), p2 = Page(2);
  for (auto _ : state) {
    vpc::VideoHold();
    CopyPlanar(p1.data(), 0);
    // A page fills 64000 / 4 = 16000 addresses in each plane, so the second starts right behind
    // the first.
    CopyPlanar(p2.data(), 16000);
    vpc::VideoRelease();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 128000);
}
BENCHMARK(BM_Tweak400LinePresentation)->Unit(benchmark::kMicrosecond);

void BM_ScanOut200(benchmark::State& state) {
  vpc::BiosSetMode(0x13);
  auto page = Page(3);
  // Drawn once before the loop, so only the scan-out is timed.
  vpc::VideoWrite(0, page.data(), page.size());
  vpc::Picture pic;
  for (auto _ : state) {
    vpc::ScanOut(pic);
    benchmark::DoNotOptimize(pic.rgb.data());
  }
}
BENCHMARK(BM_ScanOut200)->Unit(benchmark::kMicrosecond);

void BM_ScanOut400(benchmark::State& state) {
  Tweak();
  auto p1 = Page(1), p2 = Page(2);
  CopyPlanar(p1.data(), 0);
  CopyPlanar(p2.data(), 16000);
  vpc::Picture pic;
  for (auto _ : state) {
    vpc::ScanOut(pic);
    benchmark::DoNotOptimize(pic.rgb.data());
  }
}
BENCHMARK(BM_ScanOut400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
