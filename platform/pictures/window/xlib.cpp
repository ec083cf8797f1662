#include "platform/pictures/window/xlib.h"

#include <SDL_syswm.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#ifdef Z_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#endif

namespace vpc::dev {

#ifdef Z_HAVE_X11
namespace {

std::atomic<bool> met{false};
char met_text[160];

// What was in place before ours were first put in (before SDL first
// connected: SDL's own hands on to whatever it replaced, ours among them),
// for the errors of other threads.
std::once_flag first;
std::atomic<XErrorHandler> prev_error{nullptr};
std::atomic<XIOErrorHandler> prev_io{nullptr};

// The window's thread's: only it calls into SDL and so into its connections.
struct Watch {
  bool mine = false;
  void (*lost)(void*, const char*) = nullptr;
  void* user = nullptr;
  ::Display* display = nullptr;  // SDL's connection for the window, once watched
  unsigned long window = 0;
  bool broken = false;
  bool gone = false;
};
thread_local Watch watch;

int OnXError(::Display* d, XErrorEvent* e) {
  if (!watch.mine) {
    XErrorHandler prev = prev_error.load();
    return prev ? prev(d, e) : 0;
  }
  if (watch.window != 0 && e->resourceid == watch.window &&
      (e->error_code == BadWindow || e->error_code == BadDrawable))
    watch.gone = true;
  if (!met.exchange(true)) {
    char text[96] = "";
    XGetErrorText(d, e->error_code, text, sizeof text);
    std::snprintf(met_text, sizeof met_text, "the display server refused a request: %s", text);
  }
  return 0;
}

int OnXIOError(::Display* d) {
  if (!watch.mine) {
    XIOErrorHandler prev = prev_io.load();
    return prev ? prev(d) : 0;
  }
  if (!watch.broken) {
    watch.broken = true;
    char why[256];
    const char* name = d ? DisplayString(d) : nullptr;
    std::snprintf(why, sizeof why,
                  "the display server at DISPLAY=%s closed the connection (it ended, or another program "
                  "killed the window)",
                  name && *name ? name : "?");
    if (watch.lost) watch.lost(watch.user, why);
  }
  if (d == watch.display) return 0;  // Xlib calls OnXIOExit, and the call returns
  // A connection whose return Xlib would end the process with: this thread
  // stays here, never the process ended.  No lock of Xlib's is held here.
  for (;;) pause();
}

void OnXIOExit(::Display*, void*) {}

}  // namespace

void HandleXErrors(void (*lost)(void* user, const char* why), void* user) {
  watch.mine = true;
  watch.lost = lost;
  watch.user = user;
  std::call_once(first, [] {
    prev_error.store(XSetErrorHandler(OnXError));
    prev_io.store(XSetIOErrorHandler(OnXIOError));
  });
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIOError);
}

void WatchXWindow(SDL_Window* win) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return;
  watch.display = info.info.x11.display;
  watch.window = info.info.x11.window;
  XSetIOErrorExitHandler(watch.display, OnXIOExit, nullptr);
  // Its DestroyNotify: SDL hands X's events over as SDL_SYSWMEVENT.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

std::string XErrorMet() { return met.load() ? std::string(met_text) : std::string(); }

bool XConnectionLost() { return watch.broken; }

bool XWindowGone(const SDL_Event* e) {
  if (e && e->type == SDL_SYSWMEVENT && e->syswm.msg && e->syswm.msg->subsystem == SDL_SYSWM_X11) {
    const XEvent& x = e->syswm.msg->msg.x11.event;
    if (x.type == DestroyNotify && watch.window != 0 && x.xdestroywindow.window == watch.window)
      watch.gone = true;
  }
  return watch.gone;
}

#else
void HandleXErrors(void (*)(void*, const char*), void*) {}
void WatchXWindow(SDL_Window*) {}
std::string XErrorMet() { return ""; }
bool XConnectionLost() { return false; }
bool XWindowGone(const SDL_Event*) { return false; }
#endif

bool DirectRendering(SDL_Window* win) {
  SDL_SysWMinfo info;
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
