// The virtual PC: one machine per process, shared by every module that links
// libvpc.so (a host program and the libraries it loads see the same machine).
//
// The system's code talks to it the way a DOS program talks to a PC: I/O
// ports, interrupt vectors, BIOS services and video memory at A000h.  The few
// calls beyond that (clock mode, display choice, logs, scripted keys) are the
// machine's own controls, used by hosts, frontends and tests.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#define VPC_API __attribute__((visibility("default")))

namespace vpc {

// ---------------------------------------------------------------- clocks
// Machine time is counted in PIT input clocks since power-on.
constexpr uint32_t PIT_HZ = 1193181;
// The VGA's vertical retrace, 70 times a second of machine time.
constexpr uint32_t RETRACE_HZ = 70;

enum class ClockMode : uint8_t {
  Real,       // a tick thread delivers IRQ 0 on absolute deadlines
  Simulated,  // time moves only when the program idles; fully deterministic
};

VPC_API void SetClockMode(ClockMode mode);
VPC_API ClockMode GetClockMode();
VPC_API uint64_t Now();  // PIT input clocks since power-on

// The idle primitive of busy-wait loops.  Real time: sleeps until the next
// interrupt has been handled.  Simulated time: advances the clock to the end of
// the current PIT period and delivers that IRQ 0 (and any retrace that falls
// in between) on the caller's thread.
VPC_API void Idle();

// Idle until the interrupt path has brought `count` to `target` or more, the
// way a processor waits on a monitored address: in real time the caller
// sleeps through the interrupts in between (one wake-up per wait, not one per
// tick); in simulated time it is one Idle step.  It may return early (after at
// most 50 ms, or when nothing could be watched), so callers test and loop.
// One watcher at a time: the program's thread.
VPC_API void IdleUntil(const std::atomic<int32_t>& count, int32_t target);

// Simulated time only: advance the clock by `clocks`, delivering every IRQ 0
// and retrace that falls in between, in order.
VPC_API void Advance(uint64_t clocks);

// ---------------------------------------------------------------- I/O ports
// Byte and word outs dispatched to the device that owns the port.  A word out
// writes the low byte to `port` and the high byte to `port + 1`, as an
// index/data pair on the VGA.
VPC_API void Out8(uint16_t port, uint8_t value);
VPC_API void Out16(uint16_t port, uint16_t value);
VPC_API uint8_t In8(uint16_t port);

// ---------------------------------------------------------------- interrupts
// A handler is a plain function.  Vector 8 holds the BIOS timer handler at
// power-on, which counts the BIOS time of day and sends its own EOI.
using IntHandler = void (*)();
VPC_API IntHandler GetIntVec(uint8_t vector);             // int 21h, 35h
VPC_API void SetIntVec(uint8_t vector, IntHandler handler);  // int 21h, 25h
// Calls a saved handler as the processor calls it on an interrupt.
VPC_API void CallInterrupt(IntHandler handler);
// The BIOS time-of-day count (the dword at 0040:006C).
VPC_API uint32_t BiosTicks();

// ---------------------------------------------------------------- keyboard
VPC_API bool KeyPressed();   // int 16h, 01h: is a key waiting? does not take it
VPC_API uint16_t ReadKey();  // int 16h, 00h: takes a key, idling until one comes
VPC_API void PushKey(uint16_t key);  // frontends and tests put keys in the buffer
// Tests: a key arrives in the buffer when KeyPressed has been asked `polls`
// times (the call that makes the count reach `polls` already sees it), or
// when the simulated clock reaches `clock`.
VPC_API void ScriptKeyAfterPolls(uint32_t polls, uint16_t key);
VPC_API void ScriptKeyAt(uint64_t clock, uint16_t key);
VPC_API uint32_t KeyPolls();  // how often KeyPressed has been asked

// ---------------------------------------------------------------- memory
// The memory the DOS extender hands out: a fixed capacity, blocks of at most
// 65520 bytes.  Largest block and total free are the run time's MaxAvail and
// MemAvail.
constexpr size_t MAX_BLOCK = 65520;
constexpr size_t DEFAULT_MEMORY = size_t(256) << 20;
VPC_API void* MemAlloc(size_t size);  // nullptr when it cannot be met
VPC_API void MemFree(void* block, size_t size);
VPC_API size_t MemMaxAvail();
VPC_API size_t MemAvail();
// Tests and hosts: make the free total exactly `bytes` (capacity = in use +
// bytes).
VPC_API void SetMemoryFree(size_t bytes);

// ---------------------------------------------------------------- video
// Video BIOS, int 10h.
VPC_API void BiosSetMode(uint8_t mode);  // 00h: 03h, 07h (text), 13h (320x200x256)
VPC_API uint8_t BiosGetMode();           // 0Fh
VPC_API void BiosSetDacBlock(uint8_t first, uint16_t count, const uint8_t* rgb);  // 1012h
// The segment value of video memory at A000h, as a program's selector.
constexpr uint16_t SegA000 = 0xA000;
// CPU writes into video memory at A000:offset, through the sequencer's map
// mask and memory mode (chain-4 in mode 13h).  Byte k goes to offset + k and
// comes from src[k * src_stride].
VPC_API void VideoWrite(uint32_t offset, const uint8_t* src, size_t count, size_t src_stride = 1);
VPC_API void VideoFill(uint32_t offset, uint8_t value, size_t count);

// Inspection, for frontends and tests.
VPC_API uint8_t PlaneByte(unsigned plane, uint32_t offset);
VPC_API void DacRead(uint8_t out[768]);  // 256 x (r, g, b), 6-bit
struct Picture {
  int width = 0, height = 0;  // 320x200 or 320x400; 0x0 in a text mode
  std::vector<uint8_t> rgb;   // width * height * 3, 8-bit components
};
// Scan-out of what the display shows now, by the VGA registers.  Each 6-bit
// component v becomes (v << 2) | (v >> 4).  Safe from any thread.
VPC_API void ScanOut(Picture& out);
VPC_API uint64_t Retraces();  // retraces since power-on
// Changes whenever what ScanOut shows may have changed (video memory, the
// DAC, a register); frontends skip the scan-out of a retrace when it has not.
VPC_API uint64_t PictureVersion();

// ---------------------------------------------------------------- text screen
// The 80x25 text screen the console writes to, kept for tests.
constexpr int TEXT_COLS = 80, TEXT_ROWS = 25;
VPC_API void TextClear();                     // clears, cursor to the top left
VPC_API void TextWrite(const char* s, size_t n);  // CR, LF, scrolling
VPC_API std::string TextRow(int row);         // without trailing blanks

// ---------------------------------------------------------------- frontends
enum class Display : uint8_t {
  Auto,      // window when a display server is reachable, else terminal when
             // standard output is a terminal, else none
  None,      // nothing shown; keys from standard input, not consumed
  Window,    // SDL2 window, scaled to 4:3
  Terminal,  // 24-bit colour half blocks in the terminal
  Capture,   // simulated time: a PNG for every retrace whose picture changed
};
// Chooses the frontend (before the first graphics mode is set).  Without a
// call, the machine reads VPC_DISPLAY (auto|none|window|terminal|capture) and
// VPC_CAPTURE_DIR; VPC_CLOCK (real|simulated) and VPC_MEMORY (bytes) set the
// clock and the memory the same way.
VPC_API void SetDisplay(Display display, const std::string& capture_dir = "");
VPC_API Display GetDisplay();

// Hooks run once, newest first, when SIGINT or SIGTERM ends the process (each
// module's run time puts its exit chain here), before the terminal is put back
// and the signal's conventional status is returned.
VPC_API void AddShutdownHook(void (*hook)());
VPC_API void RemoveShutdownHook(void (*hook)());

// ---------------------------------------------------------------- tests
// One log of what the programs did to the machine, in order.
enum class Ev : uint8_t {
  Out8,        // a = port, b = value
  Out16,       // a = port, b = value
  SetVec,      // a = vector, p = handler
  VideoWrite,  // a = map mask, b = offset, c = count (also fills)
  DacBlock,    // a = first, b = count
  SetMode,     // a = mode
};
struct Event {
  uint64_t seq;
  uint64_t clock;  // Now() when it happened
  Ev kind;
  uint16_t a;
  uint32_t b;
  uint32_t c;
  uintptr_t p;
};
VPC_API void LogEnable(bool on);  // clears the log
VPC_API std::vector<Event> LogTake();  // returns and clears

// Power-on state again, for tests: vectors, PIT, PIC, keyboard, VGA in text
// mode 3, text screen, scripted keys, log.  Memory blocks stay where they are.
VPC_API void Reset();

}  // namespace vpc
