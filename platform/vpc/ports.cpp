// I/O ports: each device claims its port numbers at power-on, and an out or
// an in goes to the port's owner by table; a port nobody owns ignores writes
// and reads FFh (the bus floats high).
#include "platform/vpc/private/held_card.h"
#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

// The ISA range the machine's devices live in; ports above it have no owner.
constexpr uint32_t kNPorts = 0x400;

struct Owner {
  dev::PortOut out = nullptr;
  dev::PortIn in = nullptr;
  dev::PortOut16 out16 = nullptr;
};
// Written only at power-on, before any other thread uses the machine.
Owner owners[kNPorts];

void Dispatch(uint16_t port, uint8_t value) {
  if (port < kNPorts && owners[port].out) owners[port].out(port, value);
}

}  // namespace

namespace dev {

void ClaimPorts(uint16_t first, uint16_t last, PortOut out, PortIn in, PortOut16 out16) {
  for (uint32_t p = first; p <= last && p < kNPorts; ++p)
    owners[p] = Owner{out, in, p < last ? out16 : nullptr};
}

}  // namespace dev

void dev::MachineOut8(uint16_t port, uint8_t value) {
  if (dev::LogOn()) dev::Log(Ev::Out8, port, value);
  Dispatch(port, value);
}

void Out8(uint16_t port, uint8_t value) {
  dev::EnsurePowerOn();
  dev::NoteProgramAtWork();
  dev::MachineOut8(port, value);
}

void bus::Out16(uint16_t port, uint16_t value) {
  dev::EnsurePowerOn();
  dev::NoteProgramAtWork();
  // One event for the word; the two byte writes it makes are not logged again.
  if (dev::LogOn()) dev::Log(Ev::Out16, port, value);
  // Both bytes to one device that takes words: one call (and one lock).
  if (port < kNPorts && owners[port].out16) {
    owners[port].out16(port, value);
    return;
  }
  Dispatch(port, static_cast<uint8_t>(value & 0xFF));
  Dispatch(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

void Out16(uint16_t port, uint16_t value) { held::Out16(port, value); }

uint8_t In8(uint16_t port) {
  dev::EnsurePowerOn();
  if (port < kNPorts && owners[port].in) return owners[port].in(port);
  return 0xFF;
}

}  // namespace vpc
