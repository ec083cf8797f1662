// The window's own calls into Xlib, apart: Xlib's macros (None, Status,
// Display) would break the machine's headers.  Without Xlib at build time
// they do nothing.
#pragma once

#include <SDL.h>

#include <string>

namespace vpc::dev {

// Xlib's default reaction to an error is to end the process: this handler
// keeps the first error's text instead (the reason a window could not be
// made) and lets the caller go on.
void HandleXErrors();
// The first error met since HandleXErrors, in words; "" when none.
std::string XErrorMet();
// Whether the display server of SDL's window `win` lets clients render
// directly on a GPU (X11: DRI3 or DRI2; Wayland always does).
bool DirectRendering(SDL_Window* win);

}  // namespace vpc::dev
