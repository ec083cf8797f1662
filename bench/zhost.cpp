// zhost: a host over libzindelo.so for the whole-process measurements that
// need a view from inside the process.
//
//   zhost load FILE [REPS]      INITFLIC + READFRAMES + DONEFLIC against a
//                               plain read() of the same file (128 KiB
//                               buffer, as cat reads), best of REPS, page
//                               cache warm
//   zhost pace FILE SECONDS     real-time playback with nothing shown for
//                               about SECONDS: presentation periods against
//                               the file's speed, lateness percentiles and
//                               the process's CPU time
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/flicfile.h"
#include "library/zindelo.h"
#include "platform/rtl/reader.h"
#include "platform/vpc/vpc.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Api {
  uint8_t (*InitFlic)(const uint8_t*);
  uint16_t (*NumberOfFrames)();
  uint8_t (*ReadFrames)(uint16_t, uint16_t);
  uint8_t (*Play)(uint16_t);
  void (*DoneFlic)();
};

bool Bind(Api& api) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  std::string dir(exe, size_t(n));
  dir = dir.substr(0, dir.rfind('/'));
  const std::string soname = "libzindelo.so." + std::to_string(ZINDELO_VERSION_MAJOR);
  void* lib = dlopen((dir + "/../lib/" + soname).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "zhost: %s\n", dlerror());
    return false;
  }
  api.InitFlic = reinterpret_cast<decltype(api.InitFlic)>(dlsym(lib, "INITFLIC"));
  api.NumberOfFrames = reinterpret_cast<decltype(api.NumberOfFrames)>(dlsym(lib, "NUMBEROFFRAMES"));
  api.ReadFrames = reinterpret_cast<decltype(api.ReadFrames)>(dlsym(lib, "READFRAMES"));
  api.Play = reinterpret_cast<decltype(api.Play)>(dlsym(lib, "ZINDELO"));
  api.DoneFlic = reinterpret_cast<decltype(api.DoneFlic)>(dlsym(lib, "DONEFLIC"));
  return api.InitFlic && api.NumberOfFrames && api.ReadFrames && api.Play && api.DoneFlic;
}

std::vector<uint8_t> Name(const std::string& file) {
  std::vector<uint8_t> name(file.size() + 1);
  name[0] = uint8_t(file.size());
  std::memcpy(name.data() + 1, file.data(), file.size());
  return name;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The whole file through read(), the way cat takes it in.
double ReadAll(const std::string& file, uint64_t& bytes) {
  static std::vector<char> buf(128 * 1024);
  const auto t0 = Clock::now();
  int fd = open(file.c_str(), O_RDONLY);
  bytes = 0;
  if (fd < 0) return -1;
  for (ssize_t r; (r = read(fd, buf.data(), buf.size())) > 0;) bytes += uint64_t(r);
  close(fd);
  return Seconds(Clock::now() - t0);
}

int Load(const Api& api, const std::string& file, int reps) {
  const std::vector<uint8_t> name = Name(file);
  double bestLoad = 1e9, bestRead = 1e9;
  uint64_t bytes = 0;
  unsigned frames = 0;
  for (int r = 0; r < reps + 1; ++r) {  // the first round warms the cache
    const auto t0 = Clock::now();
    uint8_t rc = api.InitFlic(name.data());
    if (rc == 0) rc = api.ReadFrames(1, 0);
    frames = api.NumberOfFrames();
    api.DoneFlic();
    const double load = Seconds(Clock::now() - t0);
    if (rc != 0) {
      std::fprintf(stderr, "zhost: %s: result %u\n", file.c_str(), rc);
      return 1;
    }
    const double read = ReadAll(file, bytes);
    if (r > 0) {
      bestLoad = std::min(bestLoad, load);
      bestRead = std::min(bestRead, read);
    }
  }
  std::printf("file %s bytes %llu frames %u load_ms %.3f read_ms %.3f ratio %.2f load_MBps %.0f\n",
              file.c_str(), (unsigned long long)bytes, frames, bestLoad * 1e3, bestRead * 1e3,
              bestLoad / bestRead, double(bytes) / bestLoad / 1e6);
  return 0;
}

double CpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The file's speed in ms, as playback converts it: magic at byte 4, speed
// (32 bits) at byte 16 of the header, little-endian.
double SpeedMs(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  uint8_t raw[128] = {};
  if (!f) return 0;
  const size_t got = std::fread(raw, 1, sizeof raw, f);
  std::fclose(f);
  if (got != sizeof raw) return 0;
  const uint16_t magic = rtl::Le16(raw + 4);
  return Brenmoor::WaitedMs(magic, int32_t(rtl::Le32(raw + 16)));
}

int Pace(const Api& api, const std::string& file, double seconds) {
  vpc::SetClockMode(vpc::ClockMode::Real);
  vpc::SetDisplay(vpc::Display::None);
  const double speed = SpeedMs(file);
  const std::vector<uint8_t> name = Name(file);
  uint8_t rc = api.InitFlic(name.data());
  if (rc == 0) rc = api.ReadFrames(1, 0);
  if (rc != 0 || speed <= 0) {
    std::fprintf(stderr, "zhost: %s: result %u\n", file.c_str(), rc);
    return 1;
  }
  // One pass first, to learn how many presentations a pass makes; the log
  // is taken afterwards so that it holds only the measured passes.
  vpc::LogEnable(true);
  vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + 1, 0x011B);
  api.Play(0);
  if (vpc::KeyPressed()) vpc::ReadKey();
  size_t perPass = 0;
  for (const vpc::Event& e : vpc::LogTake())
    if (e.kind == vpc::Ev::VideoWrite && e.c == 64000) ++perPass;
  // A 400-line presentation is 640 strided writes; count the first of each.
  const double passMs = speed * double(perPass + 1);
  const uint32_t passes = uint32_t(std::max(1.0, std::ceil(seconds * 1e3 / passMs)));

  vpc::LogEnable(true);
  vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + passes, 0x011B);
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  rc = api.Play(0);
  const double wall = Seconds(Clock::now() - t0);
  const double cpu = CpuSeconds() - cpu0;
  if (vpc::KeyPressed()) vpc::ReadKey();
  std::vector<vpc::Event> log = vpc::LogTake();
  api.DoneFlic();

  // Presentation times: the whole-page writes of mode 13h (one per chunk).
  std::vector<double> at;
  for (const vpc::Event& e : log)
    if (e.kind == vpc::Ev::VideoWrite && e.b == 0 && e.c == 64000)
      at.push_back(double(e.clock) * 1e3 / vpc::kPitHz);
  std::vector<double> late;
  double sumPeriod = 0, sumDue = 0;
  for (size_t i = 2; i < at.size(); ++i) {  // the first is the start's blank page
    const double period = at[i] - at[i - 1];
    // After a pass's last chunk playback waits once more.
    const double due = period > 1.5 * speed ? 2 * speed : speed;
    sumPeriod += period;
    sumDue += due;
    late.push_back(period - due);
  }
  if (late.empty()) {
    std::fprintf(stderr, "zhost: no presentations seen\n");
    return 1;
  }
  std::vector<double> sorted = late;
  std::sort(sorted.begin(), sorted.end());
  auto pct = [&](double p) { return sorted[size_t(p * double(sorted.size() - 1))]; };
  std::printf(
      "file %s speed_ms %.0f passes %u presentations %zu wall_s %.3f\n"
      "mean_period_error_pct %+.4f lateness_ms p50 %.3f p99 %.3f max %.3f min %.3f\n"
      "cpu_s %.3f cpu_pct_of_core %.3f result %u\n",
      file.c_str(), speed, passes, at.size(), wall, 100.0 * (sumPeriod - sumDue) / sumDue, pct(0.5),
      pct(0.99), sorted.back(), sorted.front(), cpu, 100.0 * cpu / wall, rc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zhost load FILE [REPS] | zhost pace FILE SECONDS\n");
    return 2;
  }
  Api api{};
  const std::string mode = argv[1];
  if (mode == "pace") setenv("VPC_CLOCK", "real", 1);
  setenv("VPC_DISPLAY", "none", 1);
  setenv("VPC_KEYS", "none", 1);
  if (!Bind(api)) return 1;
  if (mode == "load") return Load(api, argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
  if (mode == "pace" && argc > 3) return Pace(api, argv[2], std::atof(argv[3]));
  std::fprintf(stderr, "zhost: unknown mode %s\n", mode.c_str());
  return 2;
}
