// The real-time clock's delivered IRQ 0 rate at the millisecond timer's
// divisor, over ten seconds of wall time, against 1193181 / 1193 Hz; also the
// rate in each second, which would show drift as a trend.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/vpc/vpc.h"

namespace {

// Main uses only differences between readings, so ticks counted before the baseline do not matter.
std::atomic<uint64_t> irqs{0};

void Handler() {
  irqs.fetch_add(1, std::memory_order_relaxed);
  // End of interrupt to the interrupt controller; without it no further IRQ 0 would be delivered.
  vpc::Out8(0x20, 0x20);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  // Text that is not a number gives 0 from atoi and so also runs ten seconds.
  if (seconds <= 0) seconds = 10;
  vpc::SetClockMode(vpc::ClockMode::Real);
  vpc::IntHandler old = vpc::GetIntVec(8);
  vpc::SetIntVec(8, &Handler);
  // Channel 0, low byte then high byte, mode 2: 0xA9 and 0x04 make 0x04A9 = 1193.
  vpc::Out8(0x43, 0x34);
  vpc::Out8(0x40, 0xA9);
  vpc::Out8(0x40, 0x04);

  const double expected = double(vpc::kPitHz) / 1193.0;
  using clk = std::chrono::steady_clock;
  auto start = clk::now();
  uint64_t base = irqs.load();
  uint64_t last = base;
  for (int s = 1; s <= seconds; ++s) {
    // Each deadline counts from start, so a late wake-up does not push back the later ones.
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    uint64_t n = irqs.load();
    std::printf("second %2d: %llu interrupts\n", s, (unsigned long long)(n - last));
    last = n;
  }
  // Measured time, not the nominal seconds, keeps the last wake-up's lateness out of the rate.
  double elapsed = std::chrono::duration<double>(clk::now() - start).count();
  uint64_t total = irqs.load() - base;
  double rate = double(total) / elapsed;
  std::printf("delivered %llu in %.6f s: %.4f Hz, expected %.4f Hz, error %+.4f %%\n",
              (unsigned long long)total, elapsed, rate, expected, 100.0 * (rate - expected) / expected);
  std::printf("Idle() round trips in 1 s: ");
  auto t1 = clk::now();
  uint64_t idles = 0;
  while (clk::now() - t1 < std::chrono::seconds(1)) {
    vpc::Idle();
    ++idles;
  }
  std::printf("%llu\n", (unsigned long long)idles);

  // A zero divisor counts as 65536, the BIOS rate of about 18.2 Hz.
  vpc::Out8(0x43, 0x34);
  vpc::Out8(0x40, 0x00);
  vpc::Out8(0x40, 0x00);
  vpc::SetIntVec(8, old);
  return 0;
}
