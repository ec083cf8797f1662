// Power-on, reset and the end of the process: the settings from the
// environment, the order in which the devices come up, and putting the
// terminal and the frontend back however the process ends.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/vpc/core.h"
#include "platform/vpc/devices.h"

namespace vpc {
namespace {

std::atomic<bool> powered{false};
std::recursive_mutex power_mu;
bool powering = false;  // guarded by power_mu: re-entry while powering on
core::Settings settings;

constexpr int MAX_HOOKS = 64;
std::atomic<void (*)()> hooks[MAX_HOOKS];
std::mutex hooks_mu;  // add and remove; the signal path only reads and clears
std::atomic<bool> signal_seen{false};

void ReadSettings() {
  settings = core::Settings{};
  if (const char* c = std::getenv("VPC_CLOCK")) {
    if (std::strcmp(c, "simulated") == 0) settings.clock = ClockMode::Simulated;
  }
  if (const char* k = std::getenv("VPC_KEYS")) {
    if (std::strcmp(k, "none") == 0) settings.keys_stdin = false;
  }
  uint64_t memory = DEFAULT_MEMORY;
  if (const char* m = std::getenv("VPC_MEMORY")) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(m, &end, 10);
    if (end != m && *end == '\0') memory = v;
  }
  core::MemorySetCapacity(memory);
}

void AtExit() {
  dev::StopFrontend();
  core::ClockStop();
  core::KeyboardRestoreTerminal();
}

void OnSignal(int sig) {
  if (!signal_seen.exchange(true)) {
    for (int i = MAX_HOOKS - 1; i >= 0; --i) {
      if (auto h = hooks[i].exchange(nullptr)) h();
    }
    dev::StopFrontend();
  }
  core::KeyboardRestoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void InstallSignal(int sig) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;  // nohup
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = &OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void PowerOn() {
  ReadSettings();
  core::VectorsReset();
  core::BiosTicksReset();
  dev::PitReset();
  dev::PicReset();
  dev::VgaReset();
  core::KeyboardPowerOn(settings.keys_stdin);
  core::TextReset();
  core::ClockStart(settings.clock);
  std::atexit(&AtExit);
  InstallSignal(SIGINT);
  InstallSignal(SIGTERM);
}

}  // namespace

namespace core {
const Settings& CurrentSettings() { return settings; }
}  // namespace core

namespace dev {

void EnsurePowerOn() {
  if (powered.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> lk(power_mu);
  if (powered.load() || powering) return;
  powering = true;
  PowerOn();
  // Every device is up: the frontend (and any thread it starts) may use the
  // machine's entry points from here on.
  powered.store(true, std::memory_order_release);
  StartFrontend();
  powering = false;
}

}  // namespace dev

void Reset() {
  dev::EnsurePowerOn();
  core::VectorsReset();
  core::BiosTicksReset();
  dev::PitReset();
  dev::PicReset();
  dev::KeyboardReset();
  dev::VgaReset();
  core::TextReset();
  core::LogReset();
}

void AddShutdownHook(void (*hook)()) {
  dev::EnsurePowerOn();
  if (!hook) return;
  std::lock_guard<std::mutex> lk(hooks_mu);
  int top = -1;
  for (int i = 0; i < MAX_HOOKS; ++i) {
    if (hooks[i].load() == hook) return;
    if (hooks[i].load()) top = i;
  }
  if (top + 1 < MAX_HOOKS) hooks[top + 1].store(hook);
}

void RemoveShutdownHook(void (*hook)()) {
  dev::EnsurePowerOn();
  std::lock_guard<std::mutex> lk(hooks_mu);
  int w = 0;
  for (int i = 0; i < MAX_HOOKS; ++i) {
    auto h = hooks[i].load();
    if (h && h != hook) hooks[w++].store(h);
  }
  for (int i = w; i < MAX_HOOKS; ++i) hooks[i].store(nullptr);
}

}  // namespace vpc
