// The millisecond timer: channel 0 of the interval timer at 1000 Hz, with the
// machine's own IRQ 0 handler still called once per 65536 input clocks so the
// time of day keeps its rate.
#include "timer/Timer.h"

namespace Timer {

namespace {

constexpr int32_t kPitClock = 1193181;
constexpr int32_t kBiosPeriod = 0x10000;  // input clocks per call of the saved handler
constexpr uint16_t kPitCommand = 0x43, PitChannel0 = 0x40, PicCommand = 0x20;
constexpr uint8_t kChannel0Mode2 = 0x34, EndOfInterrupt = 0x20;

// True from SetTimer to CleanUpTimer.  Guards the saved handler: a second
// installation must not save our own handler as the one to chain to, and a
// restore without an installation must not put an empty one on the vector.
bool installed = false;

}  // namespace

std::atomic<int32_t> curtick{0};
int32_t clock_ticks = 0;
int32_t counter = 0;
vpc::IntHandler BIOSTimerHandler = nullptr;

bool SetTimer(vpc::IntHandler TimerHandler, uint16_t frequency) {
  if (frequency < 19) return false;  // the divisor would not fit in 16 bits
  // Installed already: take our handler off first, so the state below is
  // never written while it runs and the vector read back is the saved one.
  if (installed) vpc::SetIntVec(TIMERINTR, BIOSTimerHandler);

  clock_ticks = 0;
  counter = kPitClock / int32_t(frequency);
  if (!installed) BIOSTimerHandler = vpc::GetIntVec(TIMERINTR);
  vpc::SetIntVec(TIMERINTR, TimerHandler);
  installed = true;
  vpc::Out8(kPitCommand, kChannel0Mode2);
  vpc::Out8(PitChannel0, uint8_t(counter % 256));
  vpc::Out8(PitChannel0, uint8_t(counter / 256));
  return true;
}

void CleanUpTimer() {
  if (!installed) return;
  vpc::Out8(kPitCommand, kChannel0Mode2);
  vpc::Out8(PitChannel0, 0x00);
  vpc::Out8(PitChannel0, 0x00);
  vpc::SetIntVec(TIMERINTR, BIOSTimerHandler);
  installed = false;
}

void Handler() {
  curtick.fetch_add(1);
  clock_ticks += counter;
  if (clock_ticks >= kBiosPeriod) {
    clock_ticks -= kBiosPeriod;
    // The saved handler acknowledges the controller itself.
    vpc::CallInterrupt(BIOSTimerHandler);
  } else {
    vpc::Out8(PicCommand, EndOfInterrupt);
  }
}

void InstallFastTimer() { SetTimer(Handler, 1000); }

void RestoreTimer() { CleanUpTimer(); }

void StartTimer() { curtick.store(0); }

void WaitFor(int32_t tick) {
  // The machine sleeps until the interrupts have brought the count there
  // (real clock) or delivers the next one (simulated clock), so waiting costs
  // no processor time; it may return early, hence the loop.
  while (curtick.load() < tick) vpc::IdleUntil(curtick, tick);
}

}  // namespace Timer
