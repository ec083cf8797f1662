// The window's own calls into Xlib, apart: Xlib's macros (None, Status,
// Display) would break the machine's headers.  Without Xlib at build time
// they do nothing.
#pragma once

#include <SDL.h>

#include <string>

namespace vpc::dev {

// Xlib's default reaction to an error, and to a connection that breaks, is
// to end the process.  The window's thread puts these handlers in before
// SDL connects and again once it has (SDL puts its own in when it
// connects); they act for this thread's connections only, and hand what
// other threads meet to the handlers that were there before.
//
// A protocol error is noted (its text: the reason a window could not be
// made) and the thread goes on.  A connection that breaks calls `lost` with
// the reason, on this thread, from inside Xlib; the call into SDL then
// returns, and SDL must not be called again in this process (SDL's second
// connection, which nothing here can reach, would end it the first time it
// is used).  Until WatchXWindow, a connection that breaks cannot be
// returned from: the thread is parked for good after `lost`, never the
// process ended.
void HandleXErrors(void (*lost)(void* user, const char* why), void* user);
// The window made: its connection returns from a break (Xlib's exit
// handler for it does nothing), and a protocol error that names the window
// as gone is noted (XWindowGone).
void WatchXWindow(SDL_Window* win);
// The first error met since HandleXErrors, in words; "" when none.
std::string XErrorMet();
// The connection broke (after `lost`).
bool XConnectionLost();
// The window was destroyed by another program: its DestroyNotify came (an
// SDL_SYSWMEVENT, which SDL hands over only when they are enabled), or a
// request on it met BadWindow or BadDrawable.
bool XWindowGone(const SDL_Event* e = nullptr);
// Whether the display server of SDL's window `win` lets clients render
// directly on a GPU (X11: DRI3 or DRI2; Wayland always does).
bool DirectRendering(SDL_Window* win);

}  // namespace vpc::dev
