// The page's clock for the machine (private/page_clock.h).
#include "platform/vpc/private/page_clock.h"

#include <emscripten.h>

#include "platform/vpc/private/machine.h"
#include "platform/vpc/vpc.h"

namespace vpc::dev {
namespace {

// Ahead by less than this, the program goes on: a sleep costs a trip
// through the page's event loop, and timers there are not finer anyway.
constexpr double kAheadMs = 4.0;
// Behind by more than this, the page's clock is set again rather than
// caught up with.
constexpr double kBehindMs = 250.0;

bool paced = false;
double origin_ms = 0;  // the page's time at machine time 0
double held_since_ms = 0;
bool seeking = false;
bool seek_hold = false;
uint64_t seek_until = 0;
void (*seek_reached)(uint64_t) = nullptr;

double MachineMs(uint64_t clocks) { return double(clocks) * 1000.0 / double(kPitHz); }

}  // namespace

void PageClockStart(bool on, uint64_t now) {
  paced = on;
  origin_ms = emscripten_get_now() - MachineMs(now);
}

void PageClockSeek(uint64_t until, bool hold, void (*reached)(uint64_t now)) {
  seeking = true;
  seek_until = until;
  seek_hold = hold;
  seek_reached = reached;
}

bool PageClockPace(uint64_t now) {
  if (seeking) {
    if (now < seek_until) return false;
    seeking = false;
    origin_ms = emscripten_get_now() - MachineMs(now);
    if (seek_reached) seek_reached(now);
    if (seek_hold) {
      ClockHold(true);
      return true;
    }
    return false;
  }
  if (!paced) return false;
  const double ahead = origin_ms + MachineMs(now) - emscripten_get_now();
  if (ahead > kAheadMs) {
    emscripten_sleep(static_cast<unsigned>(ahead));
    // The page's pause key came during the sleep: nothing more is
    // delivered, the picture stands where it was.
    return ClockHeld();
  }
  if (ahead < -kBehindMs) origin_ms -= ahead;
  return false;
}

void PageClockHold(bool hold) {
  if (hold) {
    held_since_ms = emscripten_get_now();
  } else {
    origin_ms += emscripten_get_now() - held_since_ms;
  }
}

void PageNap(int ms) { emscripten_sleep(static_cast<unsigned>(ms)); }

}  // namespace vpc::dev
