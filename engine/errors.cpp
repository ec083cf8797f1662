// The messages of the result codes.
#include <cstring>

#include "engine/Brenmoor.h"

namespace Brenmoor {

#ifndef BRENMOOR_EARLY
void FlicErrorStr(uint8_t ErrorNr, uint8_t result[256]) {
  static const char* const messages[] = {
      "",
      "Not a flicfile",
      "Error reading flicfile",
      "Wrong resolution",
      "Invalid flicfile",
      "Flicfile not found",
      "Not enough memory",
      "Bad input",
      "Fatal error",
  };
  // The table has nine entries, codes 0 to 8; code 9 or above takes the same empty text as code 0,
  // giving a length byte of 0. No terminating zero is written.
  const char* s = ErrorNr < sizeof messages / sizeof messages[0] ? messages[ErrorNr] : "";
  const size_t n = std::strlen(s);
  result[0] = uint8_t(n);
  std::memcpy(result + 1, s, n);
}
#endif

}  // namespace Brenmoor
