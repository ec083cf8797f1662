// Vornhall: plays crusher.flc from the current directory with its own copy
// of the engine until a key is pressed, and reports the outcome and the free
// memory on the console.
#include <cstdint>

#include "engine/Brenmoor.h"
#include "platform/rtl/crt.h"
#include "platform/rtl/graph.h"
#include "platform/rtl/system.h"

namespace {

// "crusher.flc" as the engine takes names: a length byte, then the characters.
const uint8_t FlicName[] = {11, 'c', 'r', 'u', 's', 'h', 'e', 'r', '.', 'f', 'l', 'c'};

}  // namespace

int main() {
  rtl::SystemInit(false);
  rtl::CrtInit();
  rtl::GraphInit();
  Brenmoor::StartUp();

  int16_t i;
  rtl::ClrScr();
  rtl::WriteLn("Vornhall: plays crusher.flc from this directory until a key is pressed.");
  rtl::WriteLn("Protected mode version.");
  rtl::WriteLn(rtl::MemAvail());
  if (Brenmoor::InitFlic(FlicName) != 0) {
    // The code is not shown: missing, unreadable or not a FLIC file alike.
    rtl::WriteLn("Flic not found!");
  } else {
    rtl::WriteLn("Reading flicfile. Please wait...");
    i = Brenmoor::ReadFrames();
    if (i == 0) {
      rtl::WriteLn(rtl::MemAvail());
      i = Brenmoor::Zindelo(0);
      // Back to the text mode we started in; the key stays in the buffer.
      rtl::TextMode(rtl::LastMode);
    }
    Brenmoor::DoneFlic();
    if (i != 0) {
      rtl::WriteLn("Error: " + std::to_string(i));
    } else {
      rtl::WriteLn("OK.");
    }
  }
  rtl::WriteLn(rtl::MemAvail());
  rtl::Halt(0);
}
