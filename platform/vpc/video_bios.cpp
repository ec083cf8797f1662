// The video BIOS, int 10h: set mode (00h), get mode (0Fh) and set a block of
// DAC registers (1012h).  Modes 00h..03h and 07h are text, 13h is 320x200 in
// 256 colours; bit 7 of the mode keeps video memory as it is.  Other modes
// are not on this card's BIOS and change nothing.
//
// Not implemented: every other int 10h function (cursor, teletype, pages,
// palette and DAC reads), and the text modes' own timings: 00h..03h all get
// mode 3's registers, 07h its monochrome variant.
#include "platform/vpc/private/machine.h"

namespace vpc {

void BiosSetMode(uint8_t mode) {
  dev::EnsurePowerOn();
  dev::NoteProgramAtWork();
  if (dev::LogOn()) dev::Log(Ev::SetMode, mode);
  bool keep = (mode & 0x80) != 0;
  uint8_t m = mode & 0x7F;
  if (m <= 3 || m == 7) {
    if (keep) {
      dev::VgaSetTextKeep(m);
    } else {
      dev::VgaSetText(m);
      TextClear();
    }
    dev::TheOutputs().text_mode();
  } else if (m == 0x13) {
    if (keep) {
      dev::VgaSetMode13Keep();
    } else {
      dev::VgaSetMode13();
    }
    // Something is to be shown: the chosen frontend opens now (once).
    dev::TheOutputs().graphics_mode();
  }
}

uint8_t BiosGetMode() {
  dev::EnsurePowerOn();
  return dev::VgaBiosMode();
}

void BiosSetDacBlock(uint8_t first, uint16_t count, const uint8_t* rgb) {
  dev::EnsurePowerOn();
  if (dev::LogOn()) dev::Log(Ev::DacBlock, first, count);
  dev::VgaLoadDac(first, count, rgb);
}

}  // namespace vpc
