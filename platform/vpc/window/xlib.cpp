/*
 * Records the first X error for the process through a handler that Xlib calls, and asks the
 * display server behind an SDL window about direct rendering. The flag and the text are shared by
 * the handler and XErrorMet.
 */
#include "platform/vpc/window/xlib.h"

#include <SDL_syswm.h>

#include <atomic>
#include <cstdio>

#ifdef Z_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace vpc::dev {

#ifdef Z_HAVE_X11
namespace {

std::atomic<bool> met{false};
char met_text[160];

int OnXError(Display* d, XErrorEvent* e) {
  // The exchange lets one error through; later ones leave the stored text alone.
  if (!met.exchange(true)) {
    char text[96] = "";
    XGetErrorText(d, e->error_code, text, sizeof text);
    std::snprintf(met_text, sizeof met_text, "the display server refused a request: %s", text);
  }
  return 0;
}

}  // namespace

void HandleXErrors() { XSetErrorHandler(OnXError); }

std::string XErrorMet() { return met.load() ? std::string(met_text) : std::string(); }

#else
void HandleXErrors() {}
std::string XErrorMet() { return ""; }
#endif

bool DirectRendering(SDL_Window* win) {
  SDL_SysWMinfo info;
  // SDL reads this version to know the struct's layout, so it must be set before the query.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info)) return false;
#ifdef Z_HAVE_X11
  if (info.subsystem == SDL_SYSWM_X11) {
    Display* d = info.info.x11.display;
    int op = 0, ev = 0, err = 0;
    return XQueryExtension(d, "DRI3", &op, &ev, &err) || XQueryExtension(d, "DRI2", &op, &ev, &err);
  }
#endif
  return info.subsystem == SDL_SYSWM_WAYLAND;
}

}  // namespace vpc::dev
