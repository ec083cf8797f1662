// Inside the virtual PC: what the video BIOS and the frontends need of the
// VGA without going through the public entry points.
#pragma once

#include <cstdint>

#include "platform/vpc/vpc.h"

namespace vpc::dev {

// ScanOut without the power-on check, for frontend threads.
void VgaScanOut(Picture& out);

// The DAC as the BIOS block service loads it: `count` registers from `first`
// on (the index wraps at 256 as the DAC's own does), each component kept to
// its low 6 bits.
void VgaLoadDac(uint8_t first, uint16_t count, const uint8_t* rgb);

// The BIOS's record of the current mode (the byte at 0040:0049).
uint8_t VgaBiosMode();

// Text mode register state without clearing video memory (mode | 80h).
void VgaSetTextKeep(uint8_t mode);
void VgaSetMode13Keep();

// The current frontend's retrace, kept alive against a change of frontend.
void FrontendRetrace();
void FrontendTextModeSet();

}  // namespace vpc::dev
