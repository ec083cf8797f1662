// I/O ports: each port number belongs to one device; the rest float high.
#include "platform/vpc/devices.h"

namespace vpc {
namespace {

void Dispatch(uint16_t port, uint8_t value) {
  if (port == 0x20 || port == 0x21) {
    dev::PicOut(port, value);
  } else if (port >= 0x40 && port <= 0x43) {
    dev::PitOut(port, value);
  } else if (port >= 0x3C0 && port <= 0x3DF) {
    dev::VgaOut(port, value);
  }
}

}  // namespace

void Out8(uint16_t port, uint8_t value) {
  dev::EnsurePowerOn();
  dev::Log(Ev::Out8, port, value);
  Dispatch(port, value);
}

void Out16(uint16_t port, uint16_t value) {
  dev::EnsurePowerOn();
  // One event for the word; the two byte writes it makes are not logged again.
  dev::Log(Ev::Out16, port, value);
  Dispatch(port, static_cast<uint8_t>(value & 0xFF));
  Dispatch(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

uint8_t In8(uint16_t port) {
  dev::EnsurePowerOn();
  if (port == 0x20 || port == 0x21) return dev::PicIn(port);
  if (port >= 0x40 && port <= 0x43) return dev::PitIn(port);
  if (port >= 0x3C0 && port <= 0x3DF) return dev::VgaIn(port);
  return 0xFF;
}

}  // namespace vpc
