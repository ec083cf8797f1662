// Real-time pacing of the millisecond timer on the virtual PC: how late
// WaitFor(n) returns after the n-th interrupt is due, and what waiting and
// playing cost in processor time, against a wait that spins on the count.
//   timer_pacing [rounds]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/Brenmoor.h"
#include "platform/vpc/vpc.h"
#include "timer/Timer.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kPeriod = 1193;  // machine clocks per interrupt

// Interrupts since installation, counted on the way into the timer's handler,
// and the machine time at which the interval timer was reprogrammed: the k-th
// interrupt is due at reload + k periods.
std::atomic<uint64_t> interrupts{0};
uint64_t reload = 0;

void CountingHandler() {
  interrupts.fetch_add(1);
  Timer::Handler();
}

double LateMs() {
  const uint64_t due = reload + interrupts.load() * kPeriod;
  return (double(vpc::Now()) - double(due)) * 1000.0 / vpc::kPitHz;
}

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);  // every thread, the machine's tick thread too
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The machine's own share: the program sleeps while the interrupts go on.
void SleepFor(int32_t tick) { std::this_thread::sleep_for(std::chrono::milliseconds(tick)); }

void SpinFor(int32_t tick) {
  while (Timer::curtick.load() < tick) {
  }
}

// Lateness of one wait: from the time the interrupt that satisfies it was due
// (by the interval timer's schedule) to WaitFor's return.  Each wait starts
// right after an interrupt, as playback restarts the stopwatch after a wait.
void Lateness(int32_t n, int rounds) {
  std::vector<double> late;
  late.reserve(size_t(rounds));
  for (int r = 0; r < rounds; ++r) {
    Timer::StartTimer();
    Timer::WaitFor(n);
    late.push_back(LateMs());
  }
  std::sort(late.begin(), late.end());
  double sum = 0;
  for (double v : late) sum += v;
  const double p99 = late[std::min(late.size() - 1, size_t(double(late.size()) * 0.99))];
  std::printf("WaitFor(%2d) x %4d: lateness mean %7.3f ms  p99 %7.3f ms  min %7.3f  max %7.3f\n", n, rounds,
              sum / double(late.size()), p99, late.front(), late.back());
}

void CpuPerSecond(const char* what, void (*wait)(int32_t)) {
  const double c0 = CpuSeconds();
  const auto t0 = Clock::now();
  for (int i = 0; i < 100; ++i) {  // 100 waits of 20 ms: about two seconds
    Timer::StartTimer();
    wait(20);
  }
  const double wall = Ms(Clock::now() - t0) / 1000.0;
  std::printf("%-25s %.3f s of waiting used %.4f s CPU: %6.2f %% of one core\n", what, wall,
              CpuSeconds() - c0, 100.0 * (CpuSeconds() - c0) / wall);
}

bool WriteSample(const std::string& path) {
  flicw::Flic f;
  f.head.speed = 20;
  std::vector<uint8_t> pal(768), a(64000), b(64000);
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint8_t(i * 7);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i / 320 + (i % 320) / 16);
  f.AddFrame(flicw::MakeFrame({flicw::Color256Chunk(pal.data()), flicw::BrunChunk(a.data(), 200)}));
  for (int k = 1; k < 50; ++k) {
    b = a;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 40; ++x) b[size_t(y) * 320 + size_t((x + k * 5) % 320)] = uint8_t(k);
    f.AddFrame(flicw::MakeFrame({flicw::DeltaChunk(a.data(), b.data(), 200)}));
    a = b;
  }
  return f.Write(path);
}

void Playback(double seconds) {
  const std::string path = "/tmp/timer_pacing_" + std::to_string(getpid()) + ".flc";
  if (!WriteSample(path)) {
    std::printf("playback: could not write %s\n", path.c_str());
    return;
  }
  std::vector<uint8_t> name(1 + path.size());
  name[0] = uint8_t(path.size());
  std::copy(path.begin(), path.end(), name.begin() + 1);
  if (Brenmoor::InitFlic(name.data()) != 0 || Brenmoor::ReadFrames(1, 0) != 0) {
    std::printf("playback: could not load the sample\n");
    Brenmoor::DoneFlic();
    unlink(path.c_str());
    return;
  }
  vpc::ScriptKeyAt(vpc::Now() + uint64_t(seconds * vpc::kPitHz), 0x1C0D);
  const double c0 = CpuSeconds();
  const auto t0 = Clock::now();
  const uint8_t code = Brenmoor::Zindelo(0);
  const double wall = Ms(Clock::now() - t0) / 1000.0;
  const double cpu = CpuSeconds() - c0;
  std::printf("playback (50 frames at 20 ms, result %u): %.3f s used %.4f s CPU: %6.2f %% of one core\n",
              code, wall, cpu, 100.0 * cpu / wall);
  vpc::ReadKey();
  Brenmoor::DoneFlic();
  unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  if (rounds <= 0) rounds = 200;
  vpc::SetDisplay(vpc::Display::None);
  vpc::SetClockMode(vpc::ClockMode::Real);
  Timer::InstallFastTimer();
  reload = vpc::Now();
  vpc::SetIntVec(Timer::TIMERINTR, &CountingHandler);

  for (int32_t n : {1, 14, 70}) Lateness(n, n == 70 ? std::max(1, rounds / 4) : rounds);
  CpuPerSecond("WaitFor (idles):", &Timer::WaitFor);
  CpuPerSecond("spinning on curtick:", &SpinFor);
  CpuPerSecond("sleeping (machine only):", &SleepFor);
  Timer::RestoreTimer();

  Playback(3.0);
  return 0;
}
