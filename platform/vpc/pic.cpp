// The master 8259 interrupt controller, as far as IRQ 0 needs it: the
// in-service bit, non-specific and specific EOI, and the mask register.
//
// Not implemented:
// - every line but IRQ 0 (no device raises one), and the slave (A0h, A1h);
// - the initialization words' contents: they are counted and dropped, and
//   IRQ 0 always goes to vector 8;
// - the request register, OCW3's register choice and polling: 20h always
//   reads the in-service register;
// - priority rotation, special mask mode and automatic EOI.
#include <atomic>

#include "platform/vpc/private/machine.h"

namespace vpc::dev {
namespace {

std::atomic<bool> irq0_in_service{false};
std::atomic<uint8_t> imr{0};
std::atomic<uint32_t> spurious_eois{0};
// Initialization words still expected on port 21h after an ICW1.
std::atomic<int> icw_pending{0};

// A load and a store, not an exchange: the handler ends every tick with one,
// and a locked instruction per tick was a tenth of a simulated playback.
// Only the one thread that raises IRQ 0 sets the bit, so an EOI that saw it
// set cannot lose a raise; two EOIs at the same instant from two threads may
// both pass as the one that ended it.
void EndIrq0() {
  if (irq0_in_service.load(std::memory_order_relaxed)) {
    irq0_in_service.store(false, std::memory_order_release);
  } else {
    spurious_eois.fetch_add(1);
  }
}

}  // namespace

void PicReset() {
  irq0_in_service.store(false);
  imr.store(0);
  spurious_eois.store(0);
  icw_pending.store(0);
}

namespace {

void PicOut(uint16_t port, uint8_t value) {
  if (port == 0x20) {
    if (value & 0x10) {
      // ICW1 starts a new initialization: nothing in service, ICW2 and ICW3
      // follow, ICW4 too when bit 0 asks for it.
      irq0_in_service.store(false);
      imr.store(0);
      icw_pending.store((value & 0x01) ? 3 : 2);
      return;
    }
    if ((value & 0x18) == 0) {  // OCW2
      uint8_t cmd = value & 0xE0;
      if (cmd == 0x20 || cmd == 0xA0) {
        EndIrq0();  // non-specific: the highest level in service, IRQ 0 here
      } else if (cmd == 0x60 || cmd == 0xE0) {
        if ((value & 0x07) == 0) EndIrq0();
      }
    }
    return;  // OCW3 (read register selection, polling) changes nothing here
  }
  if (icw_pending.load() > 0) {
    icw_pending.fetch_sub(1);
    return;
  }
  imr.store(value);
}

uint8_t PicIn(uint16_t port) {
  if (port == 0x21) return imr.load();
  return irq0_in_service.load() ? 0x01 : 0x00;  // in-service register
}

}  // namespace

void PicClaimPorts() { ClaimPorts(0x20, 0x21, &PicOut, &PicIn); }

void PicRaiseIrq0() {
  if (imr.load(std::memory_order_relaxed) & 0x01) return;
  // An IRQ 0 still in service blocks the next one; it is lost, not queued.
  // One thread raises at a time (the tick thread, or the one the simulated
  // clock runs on), so a load and a store do what a compare-exchange would.
  if (irq0_in_service.load(std::memory_order_acquire)) return;
  irq0_in_service.store(true, std::memory_order_relaxed);
  IntHandler h = IntVec(8);
  // No lock is held here: the handler writes ports and may chain.
  if (h) h();
}

}  // namespace vpc::dev

namespace vpc {

uint32_t PicSpuriousEois() {
  dev::EnsurePowerOn();
  return dev::spurious_eois.load();
}

bool PicIrq0InService() {
  dev::EnsurePowerOn();
  return dev::irq0_in_service.load();
}

}  // namespace vpc
