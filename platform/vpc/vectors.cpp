// The interrupt vector table, the BIOS timer handler and the BIOS data
// area's time-of-day count.
#include <array>
#include <atomic>

#include "platform/vpc/core.h"
#include "platform/vpc/devices.h"

namespace vpc {
namespace {

std::array<std::atomic<IntHandler>, 256> vectors{};
std::atomic<uint32_t> bios_ticks{0};  // 0040:006C
std::atomic<uint8_t> bios_midnight{0};  // 0040:0070
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

// IRQ 0 at power-on: counts the time of day, wraps at midnight, and
// acknowledges the interrupt controller itself.
void BiosTimerHandler() {
  uint32_t t = bios_ticks.load(std::memory_order_relaxed) + 1;
  if (t >= TICKS_PER_DAY) {
    t = 0;
    bios_midnight.store(1, std::memory_order_relaxed);
  }
  bios_ticks.store(t, std::memory_order_relaxed);
  Out8(0x20, 0x20);
}

// The other vectors point at an IRET.
void IretStub() {}

}  // namespace

namespace core {

void VectorsReset() {
  for (auto& v : vectors) v.store(&IretStub);
  vectors[8].store(&BiosTimerHandler);
}

void BiosTicksReset() {
  bios_ticks.store(0);
  bios_midnight.store(0);
}

}  // namespace core

IntHandler GetIntVec(uint8_t vector) {
  dev::EnsurePowerOn();
  return vectors[vector].load();
}

void SetIntVec(uint8_t vector, IntHandler handler) {
  dev::EnsurePowerOn();
  dev::Log(Ev::SetVec, vector, 0, 0, reinterpret_cast<uintptr_t>(handler));
  vectors[vector].store(handler);
}

void CallInterrupt(IntHandler handler) {
  dev::EnsurePowerOn();
  if (handler) handler();
}

uint32_t BiosTicks() {
  dev::EnsurePowerOn();
  return bios_ticks.load();
}

}  // namespace vpc
