/* The display choice, in one table: where the pictures go, by its name (a
 * user's: zplay's --display, the machine's VPC_DISPLAY), the host's value
 * (ZINDELO_DISPLAY_*), the machine's frontend (vpc::Display), what
 * zindelo_showing says while it shows, and whether zplay's --display offers
 * it.  The library's translations both ways and zplay's option read it; the
 * Python module's copies are checked against it.  Not installed: a host
 * outside the tree has zindelo_host.h's values.
 *
 * ZINDELO_DISPLAYS(X) calls X(name, value, machine, showing, option) once
 * per choice; a value the machine has no frontend of its own for (the
 * pictures to the host's callbacks only) shows nothing there.  Of two
 * choices with one frontend, the first is what the machine's says back. */
#ifndef ZINDELO_DISPLAYS_H
#define ZINDELO_DISPLAYS_H

#include "zindelo_host.h"

/* clang-format off */
#define ZINDELO_DISPLAYS(X)                                                          \
  X("auto",     ZINDELO_DISPLAY_AUTO,     Auto,     0,                        1)    \
  X("window",   ZINDELO_DISPLAY_WINDOW,   Window,   ZINDELO_SHOWING_WINDOW,   1)    \
  X("terminal", ZINDELO_DISPLAY_TERMINAL, Terminal, ZINDELO_SHOWING_TERMINAL, 1)    \
  X("none",     ZINDELO_DISPLAY_NONE,     None,     0,                        1)    \
  X("capture",  ZINDELO_DISPLAY_CAPTURE,  Capture,  ZINDELO_SHOWING_CAPTURE,  0)    \
  X("pictures", ZINDELO_DISPLAY_PICTURES, None,     0,                        0)
/* clang-format on */

#ifdef __cplusplus
#include <cstdint>
#include <cstring>

namespace zindelo {

struct DisplayChoice {
  const char* name;
  uint8_t value;     // ZINDELO_DISPLAY_*
  unsigned showing;  // ZINDELO_SHOWING_*, 0: neither a window nor a terminal nor a capture
  bool option;       // one of zplay's --display
};

#define ZINDELO_DISPLAY_CHOICE(name, value, machine, showing, option) {name, value, showing, option != 0},
inline constexpr DisplayChoice kDisplays[] = {ZINDELO_DISPLAYS(ZINDELO_DISPLAY_CHOICE)};
#undef ZINDELO_DISPLAY_CHOICE

// The choice of that value, or of that name; nullptr when there is none.
inline const DisplayChoice* DisplayOf(unsigned value) {
  for (const DisplayChoice& d : kDisplays)
    if (d.value == value) return &d;
  return nullptr;
}
inline const DisplayChoice* DisplayNamed(const char* name) {
  for (const DisplayChoice& d : kDisplays)
    if (name && std::strcmp(d.name, name) == 0) return &d;
  return nullptr;
}

}  // namespace zindelo
#endif

#endif
