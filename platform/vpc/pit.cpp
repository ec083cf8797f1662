// The 8253/8254 interval timer, channel 0 (ports 40h, 43h).  Channel 0's
// output is the IRQ 0 line; the clock calls the PIC at the end of every
// period of PitDivisor() input clocks.
//
// Not implemented:
// - channels 1 and 2 (refresh, speaker): their control words are accepted
//   and ignored, as are the read-back command and reads of 41h..43h (FFh);
// - the counting modes: whatever mode the control word names, channel 0
//   runs as the BIOS's mode 3 does, one IRQ 0 per period; one-shot modes
//   (0, 1, 4, 5) and the output's level within a period are not kept;
// - BCD counting (bit 0 of the control word): counts are binary;
// - the gate input.
#include <mutex>

#include "platform/vpc/private/machine.h"

namespace vpc::dev {
namespace {

struct Channel0 {
  uint32_t divisor = 65536;      // 1..65536
  uint8_t access = 3;            // 1 low byte, 2 high byte, 3 low then high
  bool write_high_next = false;  // low byte written, high byte awaited
  uint8_t low_byte = 0;
  bool latched = false;
  uint16_t latch = 0;
  bool read_high_next = false;
};

std::mutex pit_mu;
Channel0 ch;  // guarded by pit_mu

uint16_t CurrentCountLocked() {
  uint64_t elapsed = dev::ClockNow() - dev::ClockPeriodStart();
  uint32_t left = ch.divisor - static_cast<uint32_t>(elapsed % ch.divisor);
  return static_cast<uint16_t>(left);  // 65536 reads as 0, as on the chip
}

// Loads a new count: channel 0 starts its next period at once.
void LoadLocked(uint32_t value) {
  ch.divisor = value == 0 ? 65536 : value;
  dev::ClockPitReload(ch.divisor);
}

void PitOut(uint16_t port, uint8_t value) {
  dev::Lock lk(pit_mu);
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // channels 1, 2 and read-back
    uint8_t acc = (value >> 4) & 3;
    if (acc == 0) {  // counter latch command
      if (!ch.latched) {
        ch.latch = CurrentCountLocked();
        ch.latched = true;
        ch.read_high_next = false;
      }
      return;
    }
    ch.access = acc;
    ch.write_high_next = false;
    ch.latched = false;
    ch.read_high_next = false;
    return;
  }
  if (port != 0x40) return;
  switch (ch.access) {
    case 1:
      LoadLocked(value);
      break;
    case 2:
      LoadLocked(uint32_t(value) << 8);
      break;
    default:
      if (!ch.write_high_next) {
        ch.low_byte = value;
        ch.write_high_next = true;
      } else {
        ch.write_high_next = false;
        LoadLocked(uint32_t(value) << 8 | ch.low_byte);
      }
  }
}

uint8_t PitIn(uint16_t port) {
  dev::Lock lk(pit_mu);
  if (port != 0x40) return 0xFF;
  uint16_t count = ch.latched ? ch.latch : CurrentCountLocked();
  if (ch.access == 1) {
    ch.latched = false;
    return count & 0xFF;
  }
  if (ch.access == 2) {
    ch.latched = false;
    return count >> 8;
  }
  if (!ch.read_high_next) {
    ch.read_high_next = true;
    return count & 0xFF;
  }
  ch.read_high_next = false;
  ch.latched = false;
  return count >> 8;
}

}  // namespace

void PitClaimPorts() { ClaimPorts(0x40, 0x43, &PitOut, &PitIn); }

void PitReset() {
  dev::Lock lk(pit_mu);
  ch = Channel0{};
  LoadLocked(0);
}

}  // namespace vpc::dev

namespace vpc {

uint32_t PitDivisor() {
  dev::EnsurePowerOn();
  dev::Lock lk(dev::pit_mu);
  return dev::ch.divisor;
}

}  // namespace vpc
