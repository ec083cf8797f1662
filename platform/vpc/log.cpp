// The machine's event log: what the programs did to it, in order.
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

std::mutex log_mu;
std::vector<Event> log_events;
std::atomic<bool> log_on{false};
uint64_t log_seq = 0;  // guarded by log_mu

}  // namespace

namespace dev {

bool LogOn() { return log_on.load(std::memory_order_relaxed); }

void Log(Ev kind, uint16_t a, uint32_t b, uint32_t c, uintptr_t p) {
  if (!LogOn()) return;
  uint64_t clock = dev::ClockNow();
  dev::Lock lk(log_mu);
  // Checked again under the lock so a LogEnable(false) is not raced past.
  if (!LogOn()) return;
  log_events.push_back(Event{log_seq++, clock, kind, a, b, c, p});
}

void LogReset() {
  dev::Lock lk(log_mu);
  log_on.store(false);
  log_events.clear();
  log_seq = 0;
}

}  // namespace dev

void LogEnable(bool on) {
  dev::EnsurePowerOn();
  dev::Lock lk(log_mu);
  log_events.clear();
  log_seq = 0;
  log_on.store(on);
}

std::vector<Event> LogTake() {
  dev::EnsurePowerOn();
  dev::Lock lk(log_mu);
  std::vector<Event> out;
  out.swap(log_events);
  return out;
}

}  // namespace vpc
