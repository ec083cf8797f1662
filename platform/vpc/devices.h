// Inside the virtual PC: how its devices meet.  Not part of the machine's
// interface (vpc.h); devices meet only through ports, the IRQ 0 line, the
// retrace and the event log.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/vpc/vpc.h"

namespace vpc::dev {

// Powers the machine on at first use: reads the VPC_* settings, puts the BIOS
// timer handler on vector 8, sets text mode 3, starts the clock and the
// frontend.  Every public call goes through it.
void EnsurePowerOn();

// ---- port owners (ports.cpp dispatches by port number)
void PicOut(uint16_t port, uint8_t value);  // 20h, 21h
uint8_t PicIn(uint16_t port);
void PitOut(uint16_t port, uint8_t value);  // 40h..43h
uint8_t PitIn(uint16_t port);
void VgaOut(uint16_t port, uint8_t value);  // 3C0h..3DFh
uint8_t VgaIn(uint16_t port);

// ---- the IRQ 0 line: the PIT's output.  The PIC delivers it to the handler
// on vector 8 unless an IRQ 0 is still in service.
void PicRaiseIrq0();
void PicReset();
// Tests: EOIs written to port 20h while no IRQ was in service, and whether
// IRQ 0 is in service now.
VPC_API uint32_t PicSpuriousEois();
VPC_API bool PicIrq0InService();
// The PIT's channel 0 divisor, 1..65536 (a programmed 0 means 65536).
VPC_API uint32_t PitDivisor();
void PitReset();

// ---- VGA
void VgaReset();     // text mode 3 register state, memory cleared
void VgaSetMode13(); // the BIOS mode 13h register state, memory cleared, default palette
void VgaSetText(uint8_t mode);
void VgaRetrace();   // called by the clock at every retrace of machine time

// ---- event log
void Log(Ev kind, uint16_t a, uint32_t b = 0, uint32_t c = 0, uintptr_t p = 0);
bool LogOn();

// ---- frontends: what a person sees.  One is chosen at power-on.
class Frontend {
 public:
  virtual ~Frontend() = default;
  virtual void Start() {}
  // At every retrace, on the clock's thread; the picture is read with ScanOut.
  virtual void Retrace() {}
  // The video BIOS has just set a text mode, on the program's thread: what
  // the program writes to its console next must be readable.
  virtual void TextModeSet() {}
  // Put the window or the terminal back.  Must be safe to call twice and from
  // a signal's shutdown path.
  virtual void Stop() {}
};
std::unique_ptr<Frontend> MakeWindowFrontend();    // nullptr when no display server
std::unique_ptr<Frontend> MakeTerminalFrontend();  // nullptr when stdout is no terminal
std::unique_ptr<Frontend> MakeCaptureFrontend(const std::string& dir);
Frontend* CurrentFrontend();  // never nullptr after power-on
// The machine starts the chosen frontend last at power-on, and stops it at
// exit and on SIGINT/SIGTERM (StopFrontend must be safe to call twice).
void StartFrontend();
void StopFrontend();

// ---- keyboard
void KeyboardReset();
void KeyboardClockTick(uint64_t now);  // scripted keys at a simulated time
// Frontends that read the terminal themselves turn the stdin key source off.
VPC_API void KeyboardUseStdin(bool on);

}  // namespace vpc::dev
