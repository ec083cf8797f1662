// How the machine's core devices (clock, PIT, keyboard, power) reach each
// other without going through the public entry points, which power the
// machine on first and would recurse while it is being powered on.
#pragma once

#include <cstdint>

#include "platform/vpc/vpc.h"

namespace vpc::core {

// ---- settings read at power-on
struct Settings {
  ClockMode clock = ClockMode::Real;
  bool keys_stdin = true;
};
const Settings& CurrentSettings();

// ---- memory
void MemorySetCapacity(uint64_t bytes);

// ---- vectors and the BIOS data area
void VectorsReset();
void BiosTicksReset();

// ---- clock
void ClockStart(ClockMode mode);
void ClockStop();              // ends the tick thread, if any
uint64_t ClockNow();           // Now() without the power-on check
// The PIT loaded a new divisor: the next IRQ 0 comes one period from now.
void ClockPitReload(uint32_t divisor);
// Machine time at which the current PIT period started (for reading the count).
uint64_t ClockPeriodStart();

// ---- keyboard
void KeyboardPowerOn(bool use_stdin);
void KeyboardRestoreTerminal();  // async-signal-safe

// ---- text screen and log
void TextReset();
void LogReset();

}  // namespace vpc::core
