// The TWK256 driver image: data only, in the kernel's driver format (see
// graph.cpp).  Its modes are the register writes that turn the VGA from BIOS
// mode 13h into an unchained 256-colour mode.
#include "platform/rtl/graph.h"

namespace rtl {

// Writes are (port low, port high, width, value low, value high).
extern const uint8_t TWEAK[] = {
    'Z', 'D', 'R', 'V',  // magic
    1,                   // format version
    129, 0,              // image length, checksum included
    6, 'T', 'W', 'K', '2', '5', '6',
    2,  // modes
    // Mode 0: 400 lines of 80 bytes in each of the four planes.
    23, 'V', 'G', 'A', ' ', 'T', 'w', 'e', 'a', 'k', 'e', 'd', ' ', '3', '2', '0', 'x', '4', '0', '0', 'x',
    '2', '5', '6', 8, 0xC4, 0x03, 2, 0x04, 0x06,  // memory mode: chain-4 off, odd/even off
    0xC4, 0x03, 2, 0x02, 0x0F,                    // map mask: all planes
    0xD4, 0x03, 2, 0x11, 0x0E,                    // vertical retrace end: registers 00h-07h unprotected
    0xD4, 0x03, 1, 0x09, 0x00,                    // CRTC index: maximum scan line
    0xD5, 0x03, 1, 0x40, 0x00,                    // one scan line per row, no double scan
    0xD4, 0x03, 2, 0x14, 0x00,                    // underline location: doubleword addressing off
    0xD4, 0x03, 2, 0x17, 0xE3,                    // mode control: byte addressing
    0xD4, 0x03, 2, 0x13, 0x28,                    // offset: 40 words, 80 bytes a line
    // Mode 1: the same memory layout, 200 lines (each shown twice).
    25, 'V', 'G', 'A', ' ', 'U', 'n', 'c', 'h', 'a', 'i', 'n', 'e', 'd', ' ', '3', '2', '0', 'x', '2', '0',
    '0', 'x', '2', '5', '6', 4, 0xC4, 0x03, 2, 0x04, 0x06,  // memory mode: chain-4 off, odd/even off
    0xC4, 0x03, 2, 0x02, 0x0F,                              // map mask: all planes
    0xD4, 0x03, 2, 0x14, 0x00,                              // underline location: doubleword addressing off
    0xD4, 0x03, 2, 0x17, 0xE3,                              // mode control: byte addressing
    0x97, 0x1F,                                             // Fletcher-16 of everything before it
};
extern const size_t TWEAK_size = sizeof TWEAK;

}  // namespace rtl
