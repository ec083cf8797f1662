// Timer: a 1000 Hz tick on the interval timer with a millisecond stopwatch,
// chaining to the machine's own timer handler at its usual rate.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/vpc/vpc.h"

namespace Timer {

constexpr uint8_t TIMERINTR = 8;

// Milliseconds since the last StartTimer; shared with the interrupt context.
extern std::atomic<int32_t> curtick;
extern int32_t clock_ticks;  // PIT clocks since the previous handler was last called
extern int32_t counter;      // divisor in use
extern vpc::IntHandler BIOSTimerHandler;

void InstallFastTimer();
void RestoreTimer();
void StartTimer();
void WaitFor(int32_t tick);

// Returns false (and changes nothing) for a frequency outside 19..65535.
bool SetTimer(vpc::IntHandler TimerHandler, uint16_t frequency);
void CleanUpTimer();
void Handler();

}  // namespace Timer
