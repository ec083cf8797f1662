// I/O ports: each device claims its port numbers at power-on, and an out or
// an in goes to the port's owner by table; a port nobody owns ignores writes
// and reads FFh (the bus floats high).
#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

// The ISA range the machine's devices live in; ports above it have no owner.
constexpr uint32_t kNPorts = 0x400;

struct Owner {
  dev::PortOut out = nullptr;
  dev::PortIn in = nullptr;
};
// Written only at power-on, before any other thread uses the machine.
Owner owners[kNPorts];

void Dispatch(uint16_t port, uint8_t value) {
  if (port < kNPorts && owners[port].out) owners[port].out(port, value);
}

}  // namespace

namespace dev {

void ClaimPorts(uint16_t first, uint16_t last, PortOut out, PortIn in) {
  for (uint32_t p = first; p <= last && p < kNPorts; ++p) owners[p] = Owner{out, in};
}

}  // namespace dev

void Out8(uint16_t port, uint8_t value) {
  dev::EnsurePowerOn();
  dev::NoteProgramAtWork();
  dev::Log(Ev::Out8, port, value);
  Dispatch(port, value);
}

void Out16(uint16_t port, uint16_t value) {
  dev::EnsurePowerOn();
  dev::NoteProgramAtWork();
  // One event for the word; the two byte writes it makes are not logged again.
  dev::Log(Ev::Out16, port, value);
  Dispatch(port, static_cast<uint8_t>(value & 0xFF));
  Dispatch(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

uint8_t In8(uint16_t port) {
  dev::EnsurePowerOn();
  if (port < kNPorts && owners[port].in) return owners[port].in(port);
  return 0xFF;
}

}  // namespace vpc
