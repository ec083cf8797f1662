// The window frontend: an SDL2 window showing the scan-out near 4:3 (320x200
// and 320x400 alike), sharp (nearest) and at whole multiples of its pixels,
// so rows are of equal height at every window size.  One thread of its own makes every SDL call;
// the retrace only tells it to draw.  Keys go into the BIOS key buffer with
// the ASCII code in the low byte and the scan code in the high byte;
// Alt+Enter toggles full screen (no pointer shown there) and is no key;
// closing the window is Esc.  The title is the machine's WindowTitle.
// A module of its own (libvpc_window.so), loaded by the machine only when a
// window is to be opened, so a process that shows nothing never maps SDL and
// the display libraries behind it.  It reaches the machine through its entry
// points (ShownPicture, PushKey), which are usable once the machine is powered.
//
// Only a display server counts: SDL falls back to drivers that show nothing
// (offscreen, dummy) when none answers, and those are refused.
#include <SDL.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/vpc/private/frontend.h"

namespace vpc::dev {
namespace {

struct WinShared {
  std::mutex mu;
  std::condition_variable cv;
  bool retrace = false;  // guarded by mu
  int init = 0;          // guarded by mu: 0 pending, 1 running, -1 failed
  std::string why;       // guarded by mu: what failed
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
};

struct KeyCode {
  uint8_t scan, plain, shifted;
};

// PC scan codes (set 1) and US-layout ASCII for the keys a player needs.
KeyCode Lookup(SDL_Scancode sc) {
  static constexpr char row1[] = "qwertyuiop", row2[] = "asdfghjkl", row3[] = "zxcvbnm";
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
    char c = static_cast<char>('a' + (sc - SDL_SCANCODE_A));
    uint8_t scan = 0;
    for (int i = 0; row1[i]; ++i)
      if (row1[i] == c) scan = static_cast<uint8_t>(0x10 + i);
    for (int i = 0; row2[i]; ++i)
      if (row2[i] == c) scan = static_cast<uint8_t>(0x1E + i);
    for (int i = 0; row3[i]; ++i)
      if (row3[i] == c) scan = static_cast<uint8_t>(0x2C + i);
    return {scan, static_cast<uint8_t>(c), static_cast<uint8_t>(c - 32)};
  }
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
    static constexpr char sh[] = "!@#$%^&*(";
    int i = sc - SDL_SCANCODE_1;
    return {static_cast<uint8_t>(0x02 + i), static_cast<uint8_t>('1' + i), static_cast<uint8_t>(sh[i])};
  }
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) {
    return {static_cast<uint8_t>(0x3B + (sc - SDL_SCANCODE_F1)), 0, 0};
  }
  switch (sc) {
    case SDL_SCANCODE_0:
      return {0x0B, '0', ')'};
    case SDL_SCANCODE_ESCAPE:
      return {0x01, 0x1B, 0x1B};
    case SDL_SCANCODE_MINUS:
      return {0x0C, '-', '_'};
    case SDL_SCANCODE_EQUALS:
      return {0x0D, '=', '+'};
    case SDL_SCANCODE_BACKSPACE:
      return {0x0E, 0x08, 0x08};
    case SDL_SCANCODE_TAB:
      return {0x0F, 0x09, 0};
    case SDL_SCANCODE_LEFTBRACKET:
      return {0x1A, '[', '{'};
    case SDL_SCANCODE_RIGHTBRACKET:
      return {0x1B, ']', '}'};
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      return {0x1C, 0x0D, 0x0D};
    case SDL_SCANCODE_SEMICOLON:
      return {0x27, ';', ':'};
    case SDL_SCANCODE_APOSTROPHE:
      return {0x28, '\'', '"'};
    case SDL_SCANCODE_GRAVE:
      return {0x29, '`', '~'};
    case SDL_SCANCODE_BACKSLASH:
      return {0x2B, '\\', '|'};
    case SDL_SCANCODE_COMMA:
      return {0x33, ',', '<'};
    case SDL_SCANCODE_PERIOD:
      return {0x34, '.', '>'};
    case SDL_SCANCODE_SLASH:
      return {0x35, '/', '?'};
    case SDL_SCANCODE_SPACE:
      return {0x39, ' ', ' '};
    case SDL_SCANCODE_F11:
      return {0x85, 0, 0};
    case SDL_SCANCODE_F12:
      return {0x86, 0, 0};
    case SDL_SCANCODE_HOME:
      return {0x47, 0, 0};
    case SDL_SCANCODE_UP:
      return {0x48, 0, 0};
    case SDL_SCANCODE_PAGEUP:
      return {0x49, 0, 0};
    case SDL_SCANCODE_LEFT:
      return {0x4B, 0, 0};
    case SDL_SCANCODE_RIGHT:
      return {0x4D, 0, 0};
    case SDL_SCANCODE_END:
      return {0x4F, 0, 0};
    case SDL_SCANCODE_DOWN:
      return {0x50, 0, 0};
    case SDL_SCANCODE_PAGEDOWN:
      return {0x51, 0, 0};
    case SDL_SCANCODE_INSERT:
      return {0x52, 0, 0};
    case SDL_SCANCODE_DELETE:
      return {0x53, 0, 0};
    // The keypad as with Num Lock on: the cursor block's scan codes, digits.
    case SDL_SCANCODE_KP_7:
      return {0x47, '7', '7'};
    case SDL_SCANCODE_KP_8:
      return {0x48, '8', '8'};
    case SDL_SCANCODE_KP_9:
      return {0x49, '9', '9'};
    case SDL_SCANCODE_KP_MINUS:
      return {0x4A, '-', '-'};
    case SDL_SCANCODE_KP_4:
      return {0x4B, '4', '4'};
    case SDL_SCANCODE_KP_5:
      return {0x4C, '5', '5'};
    case SDL_SCANCODE_KP_6:
      return {0x4D, '6', '6'};
    case SDL_SCANCODE_KP_PLUS:
      return {0x4E, '+', '+'};
    case SDL_SCANCODE_KP_1:
      return {0x4F, '1', '1'};
    case SDL_SCANCODE_KP_2:
      return {0x50, '2', '2'};
    case SDL_SCANCODE_KP_3:
      return {0x51, '3', '3'};
    case SDL_SCANCODE_KP_0:
      return {0x52, '0', '0'};
    case SDL_SCANCODE_KP_PERIOD:
      return {0x53, '.', '.'};
    case SDL_SCANCODE_KP_MULTIPLY:
      return {0x37, '*', '*'};
    case SDL_SCANCODE_KP_DIVIDE:
      return {0x35, '/', '/'};
    case SDL_SCANCODE_PRINTSCREEN:
      return {0x72, 0, 0};
    case SDL_SCANCODE_NONUSBACKSLASH:
      return {0x56, '\\', '|'};
    // Modifiers and locks change other keys; the BIOS reports none of them.
    case SDL_SCANCODE_UNKNOWN:
    case SDL_SCANCODE_CAPSLOCK:
    case SDL_SCANCODE_NUMLOCKCLEAR:
    case SDL_SCANCODE_SCROLLLOCK:
      return {0, 0, 0};
    default:
      if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return {0, 0, 0};
      // Pause, Menu, F13.., media keys: no BIOS code, yet a key was
      // pressed, and a player asked to stop at a key must see it.
      return {0xFF, 0, 0};
  }
}

void KeyDown(const SDL_KeyboardEvent& k) {
  KeyCode code = Lookup(k.keysym.scancode);
  if (code.scan == 0) return;  // modifiers and locks
  uint16_t mod = k.keysym.mod;
  uint8_t ascii = (mod & KMOD_SHIFT) ? code.shifted : code.plain;
  if (mod & KMOD_CAPS && code.plain >= 'a' && code.plain <= 'z') {
    ascii = (mod & KMOD_SHIFT) ? code.plain : code.shifted;
  }
  if (mod & KMOD_CTRL) ascii = (code.plain >= 'a' && code.plain <= 'z') ? code.plain - 'a' + 1 : 0;
  if (mod & KMOD_ALT) ascii = 0;
  PushKey(static_cast<uint16_t>(code.scan << 8 | ascii));
}

// Where the picture goes in a w x h window: whole multiples of its pixels
// in both directions, so every row (and column) is as high (wide) as the
// next, at the largest row height the window holds whose column width keeps
// the picture within a fifth of 4:3; centred, black around.  A window too
// small for one row per line gets the largest 4:3 box at all.
SDL_Rect Box(int w, int h, int lines) {
  const double target = lines * 4.0 / 3.0 / 320.0;  // column width per row height
  for (int vy = h / lines; vy >= 1; --vy) {
    int hx = std::clamp(static_cast<int>(std::lround(target * vy)), 1, std::max(1, w / 320));
    if (hx * 320 <= w && std::abs(hx - target * vy) <= 0.2 * target * vy + 1e-9) {
      return SDL_Rect{(w - 320 * hx) / 2, (h - lines * vy) / 2, 320 * hx, lines * vy};
    }
  }
  int bw = std::min(w, h * 4 / 3), bh = bw * 3 / 4;
  return SDL_Rect{(w - bw) / 2, (h - bh) / 2, bw, bh};
}

void Draw(SDL_Renderer* r, SDL_Texture* tex, const Picture& pic) {
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  if (pic.width == 320 && (pic.height == 200 || pic.height == 400)) {
    SDL_Rect src{0, 0, 320, pic.height};
    SDL_UpdateTexture(tex, &src, pic.rgb.data(), 320 * 3);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(r, &w, &h);
    SDL_Rect dst = Box(w, h, pic.height);
    SDL_RenderCopy(r, tex, &src, &dst);
  }
  SDL_RenderPresent(r);
}

void Report(WinShared& sh, int state, std::string why = "") {
  {
    std::lock_guard<std::mutex> lk(sh.mu);
    sh.init = state;
    sh.why = std::move(why);
  }
  sh.cv.notify_all();
}

// SDL's drivers that put a picture on a screen a person looks at.
bool RealDriver(const char* name) {
  return name && (std::strcmp(name, "x11") == 0 || std::strcmp(name, "wayland") == 0);
}

std::string NoServer(const char* x, const char* w) {
  std::string at = (x && *x) ? std::string("DISPLAY=") + x : std::string("WAYLAND_DISPLAY=") + (w ? w : "");
  return "no display server answers at " + at;
}

void WindowThread(std::shared_ptr<WinShared> shp) {
  WinShared& sh = *shp;
  // Signals go to the program's threads, whose handlers put things back.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  // Only the drivers of a display server that is named (SDL_VIDEODRIVER
  // still chooses); one not named is not probed, as its probe talks.
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  const bool x11 = x && *x, wayland = w && *w;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "x11,wayland" : x11 ? "x11" : "wayland");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    Report(sh, -1, NoServer(x, w));
    sh.done.store(true);
    return;
  }
  if (const char* driver = SDL_GetCurrentVideoDriver(); !RealDriver(driver)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    Report(sh, -1, std::string("SDL's '") + (driver ? driver : "?") + "' video driver shows nothing");
    sh.done.store(true);
    return;
  }
  const WindowShape shape = GetWindowShape();
  int scale = shape.scale > 0 ? shape.scale : 2;
  SDL_Rect usable;
  if (shape.scale <= 0 && SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    scale = std::clamp(std::min(usable.w * 9 / 10 / 320, usable.h * 9 / 10 / 240), 1, 4);
  }
  int ww = 320 * scale, wh = 240 * scale;
  // Full screen at once: sized as the screen too, as without a window
  // manager nobody acts on the full-screen request.
  SDL_Rect screen;
  if (shape.fullscreen && SDL_GetDisplayBounds(0, &screen) == 0) ww = screen.w, wh = screen.h;
  std::string title = WindowTitle();
  SDL_Window* win =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh,
                       SDL_WINDOW_RESIZABLE | (shape.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
  // A pointer over a full-screen picture is only in the way.
  if (win && shape.fullscreen) SDL_ShowCursor(SDL_DISABLE);
  SDL_Renderer* ren = win ? SDL_CreateRenderer(win, -1, 0) : nullptr;
  if (win && !ren) ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  SDL_Texture* tex =
      ren ? SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, 320, 400) : nullptr;
  if (!tex) {
    if (ren) SDL_DestroyRenderer(ren);
    if (win) SDL_DestroyWindow(win);
    std::string why = std::string("SDL cannot make a window: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    Report(sh, -1, why);
    sh.done.store(true);
    return;
  }
  // `shown` is what the window holds: the picture stream's picture on
  // screen.  A retrace after which the stream shows the same picture draws
  // nothing (the machine retraces at 70 Hz, an animation changes the
  // picture far less often, and the upload and scaling are what cost).
  Picture shown;
  uint64_t serial = 0;
  ShownPicture(shown, serial);
  Draw(ren, tex, shown);
  Report(sh, 1);
  while (!sh.stop.load()) {
    bool redraw = false, retraced = false;
    if (std::string now = WindowTitle(); now != title) {
      title = std::move(now);
      SDL_SetWindowTitle(win, title.c_str());
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) {
        PushKey(0x011B);
      } else if (e.type == SDL_WINDOWEVENT) {
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) PushKey(0x011B);
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          redraw = true;
        }
      } else if (e.type == SDL_KEYDOWN) {
        if (e.key.keysym.scancode == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
          if (!e.key.repeat) {
            bool full = SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN_DESKTOP;
            SDL_SetWindowFullscreen(win, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            // A pointer over a full-screen picture is only in the way.
            SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
          }
        } else {
          KeyDown(e.key);
        }
      }
    }
    {
      std::unique_lock<std::mutex> lk(sh.mu);
      // Woken by the retrace; the timeout keeps events flowing while the
      // machine's clock stands still.
      sh.cv.wait_for(lk, std::chrono::milliseconds(10), [&] { return sh.retrace; });
      retraced = sh.retrace;
      sh.retrace = false;
    }
    if (retraced && ShownPicture(shown, serial)) redraw = true;
    if (redraw && !sh.stop.load()) Draw(ren, tex, shown);
  }
  SDL_DestroyTexture(tex);
  SDL_DestroyRenderer(ren);
  SDL_DestroyWindow(win);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  sh.done.store(true);
}

class WindowFrontend : public Frontend {
 public:
  explicit WindowFrontend(std::shared_ptr<WinShared> sh) : sh_(std::move(sh)) {}
  ~WindowFrontend() override { Stop(); }

  void Retrace() override {
    {
      std::lock_guard<std::mutex> lk(sh_->mu);
      sh_->retrace = true;
    }
    sh_->cv.notify_one();
  }

  // Safe from a signal handler: an atomic store, then a bounded wait with
  // nanosleep for the thread to take the window down (it wakes by itself
  // within 10 ms).  If it cannot (it waits for something the interrupted
  // program holds), the process ends without it.
  void Stop() override {
    if (sh_->stop.exchange(true)) return;
    for (int i = 0; i < 200 && !sh_->done.load(); ++i) {
      struct timespec ts {
        0, 5 * 1000 * 1000
      };
      nanosleep(&ts, nullptr);
    }
  }

 private:
  std::shared_ptr<WinShared> sh_;
};

}  // namespace

}  // namespace vpc::dev

// The module's one entry point, looked up by name with dlsym: a started
// window, or nullptr with the reason in `why` when none can be shown.  The
// caller owns the result.  It waits for the window's thread to bring SDL up,
// so it must not run under the dynamic loader's lock (SDL loads libraries).
extern "C" VPC_API vpc::dev::Frontend* vpc_window_frontend_create(char* why, size_t why_size) {
  using namespace vpc::dev;
  auto fail = [&](const std::string& text) -> Frontend* {
    if (why_size > 0) std::snprintf(why, why_size, "%s", text.c_str());
    return nullptr;
  };
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if (!((x && *x) || (w && *w))) return fail("no display server");
  auto sh = std::make_shared<WinShared>();
  // Detached: the shared state outlives whichever of the two ends first.
  // One the process may not have (a limit of threads or address space)
  // is no window, not the end of the process.
  try {
    std::thread(WindowThread, sh).detach();
  } catch (const std::exception& e) {
    return fail(std::string("no thread can be started for the window (") + e.what() + ")");
  }
  std::unique_lock<std::mutex> lk(sh->mu);
  // A server that does not answer is known as soon as SDL gives up; this
  // bound is for one that takes connections and then hangs.
  if (!sh->cv.wait_for(lk, std::chrono::seconds(10), [&] { return sh->init != 0; })) {
    sh->stop.store(true);
    return fail("the display server took no window within 10 s");
  }
  if (sh->init < 0) return fail(sh->why);
  return new WindowFrontend(sh);
}
