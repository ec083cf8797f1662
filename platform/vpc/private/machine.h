// Inside the virtual PC: what its devices give each other, one section per
// source file.  Not part of the machine's interface (vpc.h).  These calls
// skip the power-on check of the public entry points, which would recurse
// while the machine is being powered on; devices meet only through them,
// the ports, the IRQ 0 line, the retrace and the event log.  What shows the
// pictures is above the machine, reached through what it registered
// (Outputs).
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/vpc/vpc.h"

namespace vpc::dev {

// ---- machine.cpp: signals
// A thread the machine starts is created inside one of these: it takes none
// of the signals that end, stop or continue the process.  Which threads
// those are, and why: the thread table in platform/vpc/README.md.
class MachineThreadSignals {
 public:
  MachineThreadSignals();
  ~MachineThreadSignals();
  MachineThreadSignals(const MachineThreadSignals&) = delete;
  MachineThreadSignals& operator=(const MachineThreadSignals&) = delete;

 private:
  sigset_t old_;
};

// ---- machine.cpp: the machine's locks
// How many of the machine's mutexes this thread holds, and an ending signal
// that came meanwhile.  The signal's shutdown path takes those mutexes too,
// so run from the handler then it would wait for its own thread for ever;
// instead the handler leaves the signal here and the last lock to go
// carries it out.
extern constinit thread_local int locks_held __attribute__((tls_model("initial-exec")));
extern constinit thread_local int deferred_signal __attribute__((tls_model("initial-exec")));
[[noreturn]] void CarryOutDeferredSignal();

// A mutex a program's thread takes goes through one of these; the plain
// exceptions are named in the thread table (platform/vpc/README.md).
// Counted before the lock is taken and after it is let go, so a signal
// anywhere in between is held over.
template <class Mutex>
class Lock {
 public:
  explicit Lock(Mutex& m) : m_(m) {
    ++locks_held;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    m_.lock();
  }
  ~Lock() {
    m_.unlock();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (--locks_held == 0 && deferred_signal != 0) CarryOutDeferredSignal();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Mutex& m_;
};

// The same counting for a mutex taken in one call and let go in another (a
// device held across calls).
template <class Mutex>
void TakeCounted(Mutex& m) {
  ++locks_held;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  m.lock();
}
template <class Mutex>
void ReleaseCounted(Mutex& m) {
  m.unlock();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (--locks_held == 0 && deferred_signal != 0) CarryOutDeferredSignal();
}

// ---- machine.cpp
// Powers the machine on at first use (with the settings of the environment
// unless Configure came first): puts the BIOS timer handler on vector 8,
// sets text mode 3, starts the clock and chooses the frontend (which opens
// at the first graphics mode).  Every public call goes through it.
void EnsurePowerOn();
// The settings of power-on (Configure or the environment).
const Settings& PowerOnSettings();
// A program has written a port or set a video mode: from then on the
// machine is not powered on again by Reconfigure.
void NoteProgramAtWork();

// ---- machine.cpp: what shows the machine's pictures
// The picture stream and its frontends are a layer above the machine
// (platform/pictures).  The machine names it nowhere: that layer registers
// what it does at these moments of the machine's life, and until it has,
// nothing is shown.
enum class Take : uint8_t {
  Nobody,  // nobody listens: what comes up later is new to whoever listens then
  NotNow,  // the stream is busy, or takes its pictures from another producer
  Yes,     // the VGA's picture, when it has changed since the last one offered
};
struct Outputs {
  // Power-on (and a Reconfigure) chose the settings' display: nothing opens
  // yet, since power-on may run under the dynamic loader's lock.
  void (*chosen)();
  // A host's own choice: a window that will be wanted is made ahead.
  void (*prepare)();
  // The process ends (at exit, or an ending signal), stops (Ctrl+Z) or
  // continues: also from a signal's handler, so no lock and no allocation;
  // `stop` may come twice.
  void (*stop)();
  void (*suspend)();
  void (*resume)();
  // Power-on state again: nothing has been shown.
  void (*reset)();
  // The video BIOS set a text mode (nothing is on screen any more), or
  // mode 13h (something is to be shown: the frontend opens, once).
  void (*text_mode)();
  void (*graphics_mode)();
  // The program waits (Idle, IdleUntil), on its thread: the layer's own turn
  // (a window being made is asked how it goes), and whether it takes the
  // VGA's picture now.
  Take (*at_wait)();
  // After Take::Yes: the VGA's picture, as the scan-out reads it, at machine
  // time `clock`; nullptr in a text mode.  The pointers are valid during the
  // call.
  void (*vga_picture)(const FedPicture* picture, uint64_t clock);
};
// Registered once, before power-on (a static object of that layer's).
void SetOutputs(const Outputs* outputs);
const Outputs& TheOutputs();

// ---- ports.cpp: a device's claim on ports first..last (its power-on).
using PortOut = void (*)(uint16_t port, uint8_t value);
using PortIn = uint8_t (*)(uint16_t port);
// A word out to `port` and `port + 1` both of the device's (optional: else
// two byte outs).
using PortOut16 = void (*)(uint16_t port, uint16_t value);
void ClaimPorts(uint16_t first, uint16_t last, PortOut out, PortIn in, PortOut16 out16 = nullptr);
// An out of the machine's own code (its BIOS): logged and dispatched as
// Out8, but no sign of a program at work.
void MachineOut8(uint16_t port, uint8_t value);

// ---- pic.cpp: the IRQ 0 line, the PIT's output.  The PIC delivers it to
// the handler on vector 8 unless an IRQ 0 is still in service.
void PicClaimPorts();  // 20h, 21h
void PicRaiseIrq0();
void PicReset();

// ---- pit.cpp
void PitClaimPorts();  // 40h..43h
void PitReset();

// ---- clock.cpp
void ClockStart(ClockMode mode);
void ClockStop();  // ends the tick thread, if any
// The clock can run: its tick thread, when the mode needs one, is running or
// starts now; else false with the reason.
bool ClockReady(std::string& why);
uint64_t ClockNow();  // Now() without the power-on check
// The PIT loaded a new divisor: the next IRQ 0 comes one period from now.
void ClockPitReload(uint32_t divisor);
// Machine time at which the current PIT period started (for reading the count).
uint64_t ClockPeriodStart();
// A pause: the clock stands (no interrupt, no retrace, Now() unchanged) until
// released, and then carries on from where it stood.
void ClockHold(bool hold);
bool ClockHeld();
// Wakes the program's thread from Idle or IdleUntil, which then return.
void ClockWakeWaiter();
// A device's turn at every delivered event (with its machine time) and at
// every wait of the program (`often`: a simulated wait's ticks, thousands a
// real millisecond): set while it has something to do, nullptr else.
void SetClockTickHook(void (*hook)(uint64_t now));
void SetClockWaitHook(void (*hook)(bool often));
// The turns a wait gives before it waits (the device's, the host's wait
// tap), then with `look` the picture stream's look (a wait's, not a key
// test's), then, while the clock is held, holding there with the turns.
void WaitTurns(bool often, bool look);

// ---- vectors.cpp: vectors and the BIOS data area
void VectorsReset();
void BiosTicksReset();
IntHandler IntVec(uint8_t vector);  // GetIntVec without the power-on check

// ---- keyboard.cpp
void KeyboardReset();
// After KeyboardReset at power-on: standard input as a key source, its
// terminal set to pass keys as typed.
void KeyboardPowerOn(bool use_stdin);
void KeyboardRestoreTerminal();  // async-signal-safe
void KeyboardRetakeTerminal();   // async-signal-safe: keys as typed again
// Whether a key handler is set (a host that takes keys).
bool KeyTapSet();
bool KeyboardStdinKeys();

// ---- stop.cpp: playbacks ended from above the program (QuitAsked)
void StopReset();
// The window showing the picture was lost: for a host that takes keys (a
// key handler set), a quit (QuitAsked::kLostDisplay), as when it is
// closed; else nothing.
void StopForLostDisplay();
// At every wait and key test, on the program's thread: a stop asked for
// this playback is thrown from here (inside a QuitUnwinds).
void StopTurn();

// ---- vga.cpp
void VgaClaimPorts();  // 3C0h..3DFh
void VgaReset();       // text mode 3 register state, memory cleared
void VgaSetMode13();   // the BIOS mode 13h register state, memory cleared, default palette
void VgaSetText(uint8_t mode);
// Text mode register state without clearing video memory (mode | 80h).
void VgaSetTextKeep(uint8_t mode);
void VgaSetMode13Keep();
// The DAC as the BIOS block service loads it: `count` registers from `first`
// on (the index wraps at 256 as the DAC's own does), each component kept to
// its low 6 bits.
void VgaLoadDac(uint8_t first, uint16_t count, const uint8_t* rgb);
// The BIOS's record of the current mode (the byte at 0040:0049).
uint8_t VgaBiosMode();
void VgaRetrace();  // called by the clock at every retrace of machine time
// The program waits, on its thread: the VGA offers its picture to what shows
// pictures (Outputs), when that takes one and the picture may have changed
// since the last offered.
void VgaAtWait();
// The next wait offers the VGA's picture whatever it was (the stream ended).
void VgaOfferAgain();

// ---- memory.cpp
// The heap's capacity: `wanted`, or less when the process cannot have it.
// Returns the capacity given.
uint64_t MemoryPowerOn(uint64_t wanted);

// ---- textscreen.cpp
void TextReset();

// ---- log.cpp: the event log
void Log(Ev kind, uint16_t a, uint32_t b = 0, uint32_t c = 0, uintptr_t p = 0);
bool LogOn();
void LogReset();

}  // namespace vpc::dev
