// The web build's clock (platform/vpc/web/page_clock.cpp): a page has no
// threads, so its real clock is the simulated one, with every interrupt
// delivered on the program's thread as the simulated clock does, held back
// to the page's own clock.  Machine time stays exact; only when it runs
// ahead of the page's time does the program sleep (through Asyncify, so
// the page goes on meanwhile).  Between pictures it may run a little ahead
// (each sleep is a trip through the page's event loop, and those trips were
// most of a playback's cost); a picture is handed to the page at its own
// moment (PageClockAt).  Native builds never include this.
#pragma once

#include <cstdint>

namespace vpc::dev {

// The clock starts or changes mode at machine time `now`: paced (the real
// clock asked for) or as fast as the program runs (simulated).
void PageClockStart(bool paced, uint64_t now);
// Every wait, after its interrupt: sleeps while machine time `now` is ahead
// of the page's clock.  Far behind (a hidden tab, whose timers are held
// back), the page's clock is taken to be at `now` again: the animation goes
// on from where it stood, with no burst of pictures to catch up.  True when
// the clock is held now (the pause key came during the sleep): the caller
// delivers nothing more.  A run ahead (vpc::RunAhead) starts the clock
// unpaced and, where it ends, paced again from there.
bool PageClockPace(uint64_t now);
// What is shown at machine time `when` (not later than the machine's time
// now) is handed to the page then on the page's clock: `hand` is called at
// the next wait, after a sleep to that moment, or at once where nothing is
// paced or the clock is held.  One at a time: a second one hands the first
// at once.
void PageClockAt(uint64_t when, void (*hand)());
// The one due, handed now (its picture is about to change).
void PageClockHandNow();
// Whether the page's clock paces the machine now.
bool PageClockPaced();
// A pause begins or ends: the time paused does not count as behind.
void PageClockHold(bool hold);
// Sleeps `ms` milliseconds of the page's time, letting the page run.
void PageNap(int ms);

}  // namespace vpc::dev
