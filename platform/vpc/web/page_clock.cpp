// The page's clock for the machine (private/page_clock.h).
#include "platform/vpc/private/page_clock.h"

#include <emscripten.h>

#include "platform/vpc/private/machine.h"
#include "platform/vpc/vpc.h"

namespace vpc::dev {
namespace {

// Ahead by less than this, the program goes on: a sleep costs a trip
// through the page's event loop.  A key typed meanwhile is seen at most
// this late (three of the page's frames at 60 Hz); the pictures keep their
// own moments (PageClockAt).
constexpr double kAheadMs = 50.0;
// A picture is handed within this of its moment: the page's timers are not
// finer.
constexpr double kOnTimeMs = 1.0;
// Behind by more than this, the page's clock is set again rather than
// caught up with.
constexpr double kBehindMs = 250.0;

bool paced = false;
double origin_ms = 0;  // the page's time at machine time 0
double held_since_ms = 0;
uint64_t due_at = 0;
void (*due_hand)() = nullptr;
// Before this machine time the program is not far enough ahead to sleep, as
// of the page's time last looked at (which only moves on): the ticks before
// it go by without a look at the page's clock, a call out of the module.
uint64_t free_until = 0;

double MachineMs(uint64_t clocks) { return double(clocks) * 1000.0 / double(kPitHz); }

void SetOrigin(double ms) {
  origin_ms = ms;
  free_until = 0;
}

void HandDue() {
  if (void (*hand)() = due_hand) {
    due_hand = nullptr;
    hand();
  }
}

// The picture due, at its moment on the page's clock.  True when it slept.
bool KeepDue() {
  if (!due_hand) return false;
  bool slept = false;
  if (!ClockHeld()) {
    const double ahead = origin_ms + MachineMs(due_at) - emscripten_get_now();
    if (ahead >= kOnTimeMs) {
      emscripten_sleep(static_cast<unsigned>(ahead));
      slept = true;
    }
  }
  HandDue();
  return slept;
}

}  // namespace

void PageClockStart(bool on, uint64_t now) {
  paced = on;
  SetOrigin(emscripten_get_now() - MachineMs(now));
}

bool PageClockPaced() { return paced; }

bool PageClockPace(uint64_t now) {
  if (!paced) return false;
  // The page's pause key came during that sleep: the picture is up, and
  // nothing more is delivered.
  if (KeepDue() && ClockHeld()) return true;
  if (now < free_until) return false;
  const double page_ms = emscripten_get_now();
  const double ahead = origin_ms + MachineMs(now) - page_ms;
  if (ahead > kAheadMs) {
    emscripten_sleep(static_cast<unsigned>(ahead));
    // The page's pause key came during the sleep: nothing more is
    // delivered, the picture stands where it was.
    return ClockHeld();
  }
  if (ahead < -kBehindMs) SetOrigin(origin_ms - ahead);
  const double free_ms = page_ms + kAheadMs - origin_ms;
  if (free_ms > 0) free_until = uint64_t(free_ms * double(kPitHz) / 1000.0);
  return false;
}

void PageClockAt(uint64_t when, void (*hand)()) {
  HandDue();
  due_at = when;
  due_hand = hand;
  if (!paced) HandDue();  // unpaced: a run ahead, or the simulated clock
}

void PageClockHandNow() { HandDue(); }

void PageClockHold(bool hold) {
  if (hold) {
    held_since_ms = emscripten_get_now();
  } else {
    SetOrigin(origin_ms + emscripten_get_now() - held_since_ms);
  }
}

void PageNap(int ms) {
  HandDue();  // held: the picture a step brought up, now
  emscripten_sleep(static_cast<unsigned>(ms));
}

}  // namespace vpc::dev
