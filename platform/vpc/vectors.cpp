// The interrupt vector table, the BIOS timer handler and the BIOS data
// area's time-of-day count.
//
// Not implemented:
// - the rest of the BIOS data area, the midnight flag at 0040:0070 among it
//   (nothing here reads the date);
// - handlers behind the other vectors, which all point at an IRET: the BIOS
//   and DOS services are the machine's own calls (BiosSetMode, KeyPressed,
//   ...), not handlers a program could hook or chain.
#include <array>
#include <atomic>

#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

std::array<std::atomic<IntHandler>, 256> vectors{};
std::atomic<uint32_t> bios_ticks{0};  // 0040:006C
constexpr uint32_t kTicksPerDay = 0x1800B0;

// IRQ 0 at power-on: counts the time of day, wraps at midnight, and
// acknowledges the interrupt controller itself.  The machine's own write: a
// host may still choose the machine's settings after it (the first comes
// 55 ms after power-on, on the clock's thread).
void BiosTimerHandler() {
  uint32_t t = bios_ticks.load(std::memory_order_relaxed) + 1;
  if (t >= kTicksPerDay) t = 0;
  bios_ticks.store(t, std::memory_order_relaxed);
  dev::MachineOut8(0x20, 0x20);
}

// The other vectors point at an IRET.
void IretStub() {}

}  // namespace

namespace dev {

void VectorsReset() {
  for (auto& v : vectors) v.store(&IretStub);
  vectors[8].store(&BiosTimerHandler);
}

void BiosTicksReset() { bios_ticks.store(0); }

IntHandler IntVec(uint8_t vector) { return vectors[vector].load(std::memory_order_acquire); }

}  // namespace dev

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
