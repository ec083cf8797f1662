// The 8253/8254 interval timer, channel 0 (ports 40h, 43h).  Channels 1 and 2
// are accepted and ignored.  Channel 0's output is the IRQ 0 line; the clock
// calls the PIC at the end of every period of PitDivisor() input clocks.
#include <mutex>

#include "platform/vpc/core.h"
#include "platform/vpc/devices.h"

namespace vpc::dev {
namespace {

std::mutex pit_mu;
uint32_t divisor = 65536;  // 1..65536
uint8_t access = 3;        // 1 low byte, 2 high byte, 3 low then high
uint8_t mode = 3;          // the BIOS programs mode 3 (square wave)
bool bcd = false;
bool write_high_next = false;  // low byte written, high byte awaited
uint8_t low_byte = 0;
bool latched = false;
uint16_t latch = 0;
bool read_high_next = false;

uint16_t CurrentCountLocked() {
  uint64_t elapsed = core::ClockNow() - core::ClockPeriodStart();
  uint32_t left = divisor - static_cast<uint32_t>(elapsed % divisor);
  return static_cast<uint16_t>(left);  // 65536 reads as 0, as on the chip
}

// Loads a new count: channel 0 starts its next period at once.
void LoadLocked(uint32_t value) {
  divisor = value == 0 ? 65536 : value;
  core::ClockPitReload(divisor);
}

}  // namespace

void PitReset() {
  std::lock_guard<std::mutex> lk(pit_mu);
  access = 3;
  mode = 3;
  bcd = false;
  write_high_next = false;
  low_byte = 0;
  latched = false;
  read_high_next = false;
  LoadLocked(0);
}

uint32_t PitDivisor() {
  std::lock_guard<std::mutex> lk(pit_mu);
  return divisor;
}

void PitOut(uint16_t port, uint8_t value) {
  std::lock_guard<std::mutex> lk(pit_mu);
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // channels 1, 2 and read-back
    uint8_t acc = (value >> 4) & 3;
    if (acc == 0) {  // counter latch command
      if (!latched) {
        latch = CurrentCountLocked();
        latched = true;
        read_high_next = false;
      }
      return;
    }
    access = acc;
    mode = (value >> 1) & 7;
    bcd = value & 1;
    write_high_next = false;
    latched = false;
    read_high_next = false;
    return;
  }
  if (port != 0x40) return;
  switch (access) {
    case 1: LoadLocked(value); break;
    case 2: LoadLocked(uint32_t(value) << 8); break;
    default:
      if (!write_high_next) {
        low_byte = value;
        write_high_next = true;
      } else {
        write_high_next = false;
        LoadLocked(uint32_t(value) << 8 | low_byte);
      }
  }
}

uint8_t PitIn(uint16_t port) {
  std::lock_guard<std::mutex> lk(pit_mu);
  if (port != 0x40) return 0xFF;
  uint16_t count = latched ? latch : CurrentCountLocked();
  uint8_t acc = access;
  if (acc == 1) {
    latched = false;
    return count & 0xFF;
  }
  if (acc == 2) {
    latched = false;
    return count >> 8;
  }
  if (!read_high_next) {
    read_high_next = true;
    return count & 0xFF;
  }
  read_high_next = false;
  latched = false;
  return count >> 8;
}

}  // namespace vpc::dev
