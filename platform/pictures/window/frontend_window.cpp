// The window frontend: an SDL2 window showing the stream's picture in the 4:3 box
// of the monitor these pictures were made for, 320x200 and 320x400 alike:
// the largest 4:3 box the window holds, black around it.  The picture is
// scaled as emulators of this machine scale it: by the largest whole factor
// that fits, each pixel copied (sharp), then the last step to the box's size
// with linear filtering, so that no row is a screen pixel higher than its
// neighbour to the eye and an edge blurs over at most the pixels of that
// last step.
//
// Two ways to draw, chosen by what the machine has: with a GPU (a display
// server with direct rendering and a render node), SDL's accelerated
// renderer does both steps (a target texture at the whole factor, nearest,
// drawn to the box, linear); without one, the picture is scaled here, on
// the CPU, straight into the window's surface, which SDL hands to the server
// through shared memory: a software GL would wake a pool of threads for
// every picture to do the same.  SDL_RENDER_DRIVER, when set, names the
// renderer and takes the first way.
//
// One thread of its own makes every SDL call; the stream only wakes it to
// draw (a picture shown, nothing any more).  It starts when the machine is told a window will be wanted (the
// display chosen), connects, makes the window hidden and sets up the drawing
// while the program loads, and shows it when the machine opens it.  Keys go
// into the BIOS key buffer with the ASCII code in the low byte and the scan
// code in the high byte; Alt+Enter toggles full screen (no pointer shown
// there) and is no key, as is ToggleFullscreen asked (a player's f); closing
// the window is Esc.  The mouse speaks as keys: a click is space, the second
// click of a double click space again and full screen toggled, each notch
// of the wheel Right (up) or Left.  A file dropped on the window goes to the
// machine (FileDropped), for the host to play next.  The title is the
// machine's WindowTitle with its PictureBrief; the note and the PictureHelp
// are drawn on the picture too (overlay.h), in the window's output only.
// A module of its own (libvpc_window.so), loaded by the machine only when a
// window is to be opened, so a process that shows nothing never maps SDL and
// the display libraries behind it.  It reaches the machine through its entry
// points (ShownPicture, PushKey), which are usable once the machine is powered.
//
// Only a display server counts: SDL falls back to drivers that show nothing
// (offscreen, dummy) when none answers, and those are refused.  Xlib ends
// the process on an error nobody handles: the module handles them, so that
// a window that cannot be made is a reason, not an exit, and so is one that
// is lost while it is up (its display server ends or drops the connection,
// its thread fails): the machine, asking at its program's waits (Opened),
// takes it off and tells the host.  A window another program destroys is
// closed, as by its close button (Esc).
#include <SDL.h>
#include <dirent.h>
#include <sys/mman.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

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
#include <system_error>
#include <thread>
#include <vector>

#include "platform/pictures/private/frontend.h"
#include "platform/pictures/window/overlay.h"
#include "platform/pictures/window/scale.h"
#include "platform/pictures/window/size.h"
#include "platform/pictures/window/xlib.h"

namespace vpc::dev {
namespace {

struct WinShared {
  std::mutex mu;
  std::condition_variable cv;
  bool changed = false;            // guarded by mu: the stream's picture on screen changed
  bool connected = false;          // guarded by mu: the display server answered, or did not
  int screen_w = 0, screen_h = 0;  // guarded by mu: its usable area, once connected
  int init = 0;                    // guarded by mu: 0 pending, 1 window made, -1 failed
  bool show = false;               // guarded by mu: the machine opens the window
  std::string why;                 // guarded by mu: what failed
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  // The window exists: its thread is past connecting, and takes it down
  // within 10 ms of a stop.
  std::atomic<bool> made{false};
  // Made, and then lost: the display server's connection broke, or the
  // window's thread met what it cannot go on from.  Nothing is drawn from
  // then on.
  std::atomic<bool> lost{false};
  std::string lost_why;  // guarded by mu
};

// A connection that broke leaves SDL unusable in this process (xlib.h):
// every later window is refused with this.
std::atomic<bool> sdl_spent{false};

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
    // Shifted, as the shifted cursor pad gives them (a player's steps).
    case SDL_SCANCODE_LEFT:
      return {0x4B, 0, '4'};
    case SDL_SCANCODE_RIGHT:
      return {0x4D, 0, '6'};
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

uint16_t BiosKey(const SDL_KeyboardEvent& k) {
  KeyCode code = Lookup(k.keysym.scancode);
  if (code.scan == 0) return 0;  // modifiers and locks
  uint16_t mod = k.keysym.mod;
  uint8_t ascii = (mod & KMOD_SHIFT) ? code.shifted : code.plain;
  if (mod & KMOD_CAPS && code.plain >= 'a' && code.plain <= 'z') {
    ascii = (mod & KMOD_SHIFT) ? code.plain : code.shifted;
  }
  if (mod & KMOD_CTRL) ascii = (code.plain >= 'a' && code.plain <= 'z') ? code.plain - 'a' + 1 : 0;
  if (mod & KMOD_ALT) ascii = 0;
  return static_cast<uint16_t>(code.scan << 8 | ascii);
}

// The keys the mouse stands for.
constexpr uint16_t kSpace = 0x3920, kLeft = 0x4B00, kRight = 0x4D00;

// ---- the display server's errors

std::string WithXError(std::string why) {
  if (std::string x = XErrorMet(); !x.empty()) why += " (" + x + ")";
  return why;
}

// ---- the choice of a renderer

// A GPU to draw with: a render node this process may open, and (X11) a
// server that lets clients render directly.  A virtual server (Xvfb) has no
// direct rendering, and GL there is Mesa's software rasteriser.
bool RenderNode() {
  DIR* d = opendir("/dev/dri");
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "renderD", 7) != 0) continue;
    const std::string path = std::string("/dev/dri/") + e->d_name;
    if (access(path.c_str(), R_OK | W_OK) == 0) found = true;
  }
  closedir(d);
  return found;
}

// ---- drawing

// The note and the key help on the picture, laid out again only when they
// or the box change.
struct OnPicture {
  std::string note, help;  // what to draw, from the machine
  Overlay o;
  std::string laid_note, laid_help;
  int laid_w = -1, laid_h = -1;

  // The layout for box `b`, drawn `factor` times over.
  const Overlay& For(const BoxRect& b, int& factor) {
    factor = OverlayFactor(b.w, b.h);
    const int w = b.w / factor, h = b.h / factor;
    if (w != laid_w || h != laid_h || note != laid_note || help != laid_help) {
      LayOut(o, w, h, note, help);
      laid_w = w, laid_h = h, laid_note = note, laid_help = help;
    }
    return o;
  }
};

// Both steps in SDL's renderer: the picture into a target texture at the
// whole factor (nearest), that into the box (linear).
struct GpuDraw {
  SDL_Renderer* ren = nullptr;
  SDL_Texture* src = nullptr;
  SDL_Texture* mid = nullptr;
  SDL_Texture* ovl = nullptr;  // the note and help, at one pixel a font pixel
  int ovl_w = 0, ovl_h = 0;
  std::vector<uint32_t> argb;
  int src_w = 320, src_h = 400;  // the picture texture's size: the largest picture so far
  int mid_w = 0, mid_h = 0;
  bool targets = true;  // the renderer can draw into a texture

  bool Init(SDL_Window* win, bool named) {
    ren = SDL_CreateRenderer(win, -1, named ? 0 : SDL_RENDERER_ACCELERATED);
    if (!ren) ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
    if (!ren) return false;
    SDL_RendererInfo ri;
    targets = SDL_GetRendererInfo(ren, &ri) == 0 && (ri.flags & SDL_RENDERER_TARGETTEXTURE);
    src = SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, 320, 400);
    if (src) SDL_SetTextureScaleMode(src, SDL_ScaleModeNearest);
    return src != nullptr;
  }

  // False when SDL refused to draw.
  bool Draw(const Picture& pic, OnPicture& on) {
    bool drawn = true;
    SDL_SetRenderTarget(ren, nullptr);
    SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    SDL_RenderClear(ren);
    if (pic.width > 0 && pic.height > 0 && (pic.width > src_w || pic.height > src_h)) {
      // A picture larger than the texture: one of its size.
      SDL_Texture* t = SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                         std::max(pic.width, src_w), std::max(pic.height, src_h));
      if (t) {
        SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
        SDL_DestroyTexture(src);
        src = t;
        src_w = std::max(pic.width, src_w);
        src_h = std::max(pic.height, src_h);
      }
    }
    if (pic.width > 0 && pic.height > 0 && pic.width <= src_w && pic.height <= src_h) {
      SDL_Rect whole{0, 0, pic.width, pic.height};
      drawn = SDL_UpdateTexture(src, &whole, pic.rgb.data(), pic.width * 3) == 0;
      int w = 0, h = 0;
      SDL_GetRendererOutputSize(ren, &w, &h);
      const BoxRect b = PictureBox(w, h, pic.width, pic.height, pic.pixel_x, pic.pixel_y);
      const SDL_Rect box{b.x, b.y, b.w, b.h};
      const int mw = pic.width * WholeFactor(b.w, pic.width), mh = pic.height * WholeFactor(b.h, pic.height);
      if (targets && (mw != mid_w || mh != mid_h || !mid)) {
        if (mid) SDL_DestroyTexture(mid);
        mid = SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, mw, mh);
        if (mid) SDL_SetTextureScaleMode(mid, SDL_ScaleModeLinear);
        mid_w = mw, mid_h = mh;
        targets = mid != nullptr;
      }
      if (targets && SDL_SetRenderTarget(ren, mid) == 0) {
        drawn = SDL_RenderCopy(ren, src, &whole, nullptr) == 0 && drawn;
        SDL_SetRenderTarget(ren, nullptr);
        drawn = SDL_RenderCopy(ren, mid, nullptr, &box) == 0 && drawn;
      } else {
        drawn = SDL_RenderCopy(ren, src, &whole, &box) == 0 && drawn;  // one step, nearest
      }
      int factor = 1;
      const Overlay& o = on.For(b, factor);
      drawn = DrawOverlay(o, factor, b) && drawn;
    }
    SDL_RenderPresent(ren);
    return drawn;
  }

  // Blended over the box, each pixel a square of `factor` (nearest).
  bool DrawOverlay(const Overlay& o, int factor, const BoxRect& b) {
    if (o.empty) return true;
    if (!ovl || ovl_w != o.width || ovl_h != o.height) {
      if (ovl) SDL_DestroyTexture(ovl);
      ovl = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, o.width, o.height);
      ovl_w = o.width, ovl_h = o.height;
      if (!ovl) return false;
      SDL_SetTextureScaleMode(ovl, SDL_ScaleModeNearest);
      SDL_SetTextureBlendMode(ovl, SDL_BLENDMODE_BLEND);
    }
    OverlayArgb(o, argb);
    const SDL_Rect at{b.x, b.y, o.width * factor, o.height * factor};
    return SDL_UpdateTexture(ovl, nullptr, argb.data(), o.width * 4) == 0 &&
           SDL_RenderCopy(ren, ovl, nullptr, &at) == 0;
  }

  void Done() {
    if (ovl) SDL_DestroyTexture(ovl);
    if (mid) SDL_DestroyTexture(mid);
    if (src) SDL_DestroyTexture(src);
    if (ren) SDL_DestroyRenderer(ren);
  }
};

// Both steps here, into the window's surface; only the box's rows go to the
// server unless the window changed.
struct SurfaceDraw {
  SharpScaler scaler;
  std::vector<uint32_t> own;  // the box, when the surface's pixels are not 0x00RRGGBB
  int last_w = -1, last_h = -1;
  BoxRect last_box;

  // False when SDL refused to draw.
  bool Draw(SDL_Window* win, const Picture& pic, bool whole, OnPicture& on) {
    SDL_Surface* s = SDL_GetWindowSurface(win);
    if (!s) return false;
    const BoxRect b = PictureBox(s->w, s->h, pic.width, pic.height, pic.pixel_x, pic.pixel_y);
    // A new box (another picture's shape) leaves the old one's edges: all of it.
    whole = whole || s->w != last_w || s->h != last_h || b.w != last_box.w || b.h != last_box.h;
    last_w = s->w, last_h = s->h;
    last_box = b;
    if (whole) SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    const bool drawn = pic.width > 0 && pic.height > 0 && b.w > 0 && b.h > 0;
    if (drawn) {
      const bool direct = s->format->BytesPerPixel == 4 && s->format->Rmask == 0xFF0000 &&
                          s->format->Gmask == 0x00FF00 && s->format->Bmask == 0x0000FF;
      if (direct) {
        if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
        auto* px = static_cast<uint32_t*>(s->pixels) + size_t(b.y) * (s->pitch / 4) + b.x;
        scaler.Scale(pic.rgb.data(), pic.width, pic.height, px, b.w, b.h, size_t(s->pitch / 4));
        int factor = 1;
        const Overlay& o = on.For(b, factor);
        BlendOverlay(o, factor, px, size_t(s->pitch / 4));
        if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
      } else {
        own.resize(size_t(b.w) * size_t(b.h));
        scaler.Scale(pic.rgb.data(), pic.width, pic.height, own.data(), b.w, b.h, size_t(b.w));
        int factor = 1;
        const Overlay& o = on.For(b, factor);
        BlendOverlay(o, factor, own.data(), size_t(b.w));
        SDL_Surface* box =
            SDL_CreateRGBSurfaceWithFormatFrom(own.data(), b.w, b.h, 32, b.w * 4, SDL_PIXELFORMAT_RGB888);
        SDL_Rect at{b.x, b.y, b.w, b.h};
        if (box) SDL_BlitSurface(box, nullptr, s, &at);
        SDL_FreeSurface(box);
      }
    } else if (!whole) {
      SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
      whole = true;
    }
    if (whole) return SDL_UpdateWindowSurface(win) == 0;
    const SDL_Rect at{b.x, b.y, b.w, b.h};
    return SDL_UpdateWindowSurfaceRects(win, &at, 1) == 0;
  }
};

void Report(WinShared& sh, int state, std::string why = "") {
  {
    std::lock_guard<std::mutex> lk(sh.mu);
    sh.init = state;
    sh.connected = true;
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

// The window's size for a shape, on a screen of sw x sh: `scale` times
// 320x240, or (0) the largest whole multiple within four fifths of the
// screen; full screen, the screen's (without a window manager nobody acts on
// the full-screen request).
void WindowSize(const WindowShape& shape, int sw, int sh, int& ww, int& wh) {
  SDL_Rect screen;
  if (shape.fullscreen && SDL_GetDisplayBounds(0, &screen) == 0) {
    ww = screen.w, wh = screen.h;
    return;
  }
  const int scale = shape.scale > 0 ? shape.scale : DefaultWindowScale(sw, sh);
  ww = kWindowWidth * scale, wh = kWindowHeight * scale;
}

std::string Title() {
  std::string title = WindowTitle();
  if (std::string note = PictureBrief(); !note.empty()) title += " [" + note + "]";
  return title;
}

// `leave_w` x `leave_h`, when not 0: the size a window that opened in full
// screen takes when it first leaves it, centred (it never had a size of its
// own: SDL would give it the screen's, hanging off the usable area).
void ToggleFullscreen(SDL_Window* win, int& leave_w, int& leave_h) {
  bool full = SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(win, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (full && leave_w > 0 && leave_h > 0) {
    SDL_SetWindowSize(win, leave_w, leave_h);
    SDL_SetWindowPosition(win, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    leave_w = leave_h = 0;
  }
  // A pointer over a full-screen picture is only in the way.
  SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
}

constexpr size_t kRoomForXlib = size_t(32) << 20;

// The window is lost, with why; one that was not made yet cannot be.
void Lose(WinShared& sh, const std::string& why) {
  {
    std::lock_guard<std::mutex> lk(sh.mu);
    if (sh.init == 0) {
      sh.init = -1;
      sh.connected = true;
      sh.why = "SDL cannot make a window: " + why;
    } else if (!sh.lost.load()) {
      sh.lost_why = why;
      sh.lost.store(true);
    }
  }
  sh.cv.notify_all();
}

// From inside Xlib, on the window's thread: its connection broke.
void ConnectionBroke(void* user, const char* why) {
  sdl_spent.store(true);
  Lose(*static_cast<WinShared*>(user), why);
}

// Drawing that fails this many times in a row is a window lost.
constexpr int kFailedDraws = 3;

void WindowThreadBody(WinShared& sh) {
  // Signals go to the program's threads, whose handlers put things back.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Only the drivers of a display server that is named (SDL_VIDEODRIVER
  // still chooses); one not named is not probed, as its probe talks.
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  const bool x11 = x && *x, wayland = w && *w;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "x11,wayland" : x11 ? "x11" : "wayland");
  auto fail = [&](const std::string& why) { Report(sh, -1, why); };
  // Xlib does not survive a failed allocation while it sets up (it reads
  // its locale's tables at the first connection): with the address space
  // nearly used up, no window rather than a crash.
  if (void* room = mmap(nullptr, kRoomForXlib, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      room == MAP_FAILED) {
    return fail("not enough memory for a window (less than 32 MiB of address space left)");
  } else {
    munmap(room, kRoomForXlib);
  }
  if (sdl_spent.load())
    return fail("a display server's connection broke earlier in this process: SDL cannot connect again");
  // Xlib's handlers for what SDL does while it connects (until the window is
  // watched, a broken connection parks this thread: see xlib.h).
  if (x11) HandleXErrors(ConnectionBroke, &sh);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(NoServer(x, w));
  if (const char* driver = SDL_GetCurrentVideoDriver(); !RealDriver(driver)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return fail(std::string("SDL's '") + (driver ? driver : "?") + "' video driver shows nothing");
  }
  const bool on_x11 = std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0;
  // SDL put its own in as it connected (they end the process).
  if (on_x11) HandleXErrors(ConnectionBroke, &sh);
  SDL_Rect usable{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{0, 0, 0, 0};
  {
    std::lock_guard<std::mutex> lk(sh.mu);
    sh.connected = true;
    sh.screen_w = usable.w;
    sh.screen_h = usable.h;
  }
  sh.cv.notify_all();

  WindowShape shape = GetWindowShape();
  // Full screen asked from here on is this window's to carry out, also
  // while it is still being shown.
  uint32_t toggles_seen = FullscreenAsks();
  int ww = 0, wh = 0;
  WindowSize(shape, usable.w, usable.h, ww, wh);
  const char* named = std::getenv("SDL_RENDER_DRIVER");
  const bool node = !(named && *named) && RenderNode();
  std::string title = Title();
  SDL_Window* win =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh,
                       SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | (node ? SDL_WINDOW_OPENGL : 0));
  if (win && on_x11) WatchXWindow(win);
  const bool gpu = win && ((named && *named) || (node && DirectRendering(win)));
  GpuDraw g;
  SurfaceDraw s;
  bool ready = win != nullptr;
  if (win && gpu) {
    ready = g.Init(win, named && *named);
  } else if (win) {
    // The window's surface as the server's shared memory, not a texture of
    // a GL renderer SDL would make for it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    ready = SDL_GetWindowSurface(win) != nullptr;
  }
  if (XConnectionLost()) return;  // told; SDL is not called again
  if (!ready) {
    std::string why = WithXError(std::string("SDL cannot make a window: ") + SDL_GetError());
    g.Done();
    if (win) SDL_DestroyWindow(win);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return fail(why);
  }
  sh.made.store(true);
  Report(sh, 1);

  // Made and set up: shown when the machine opens it.
  {
    // Polled: a stop may come from a signal's handler, which cannot notify.
    std::unique_lock<std::mutex> lk(sh.mu);
    while (!sh.show && !sh.stop.load()) sh.cv.wait_for(lk, std::chrono::milliseconds(10));
  }
  int leave_w = 0, leave_h = 0;  // ToggleFullscreen's
  if (!sh.stop.load()) {
    // Asked for after the window was made: taken now.
    if (WindowShape now = GetWindowShape(); now.scale != shape.scale || now.fullscreen != shape.fullscreen) {
      shape = now;
      WindowSize(shape, usable.w, usable.h, ww, wh);
      SDL_SetWindowSize(win, ww, wh);
      SDL_SetWindowPosition(win, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    if (shape.fullscreen) {
      WindowSize(WindowShape{false, shape.scale}, usable.w, usable.h, leave_w, leave_h);
      SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP);
      SDL_ShowCursor(SDL_DISABLE);
    }
    SDL_ShowWindow(win);
  }
  // `shown` is what the window holds: the picture stream's picture on
  // screen, taken when the stream says it changed (the scaling is what
  // costs, so nothing else draws but an exposure or a new size).
  Picture shown;
  uint64_t serial = 0;
  ShownPicture(shown, serial);
  int failed_draws = 0;
  OnPicture on;
  // Destroyed by another program: closed, as by its close button, and
  // nothing drawn into it any more.
  bool gone = false;
  auto draw = [&](bool whole) {
    if (gone) return;
    if (gpu ? g.Draw(shown, on) : s.Draw(win, shown, whole, on)) {
      failed_draws = 0;
    } else if (++failed_draws == kFailedDraws && !XConnectionLost()) {
      Lose(sh, std::string("SDL cannot draw into the window: ") + SDL_GetError());
    }
  };
  if (!sh.stop.load() && !XConnectionLost()) draw(true);
  while (!sh.stop.load() && !XConnectionLost() && !sh.lost.load()) {
    bool redraw = false, whole = false, changed = false;
    if (std::string now = Title(); now != title) {
      title = std::move(now);
      SDL_SetWindowTitle(win, title.c_str());
    }
    // The note and the help are drawn on the picture (in full screen too).
    if (std::string note = PictureNote(), help = PictureHelp(); note != on.note || help != on.help) {
      on.note = std::move(note);
      on.help = std::move(help);
      redraw = true;
    }
    // Full screen asked of the machine (a player's key) since the last look.
    for (const uint32_t asks = FullscreenAsks(); toggles_seen != asks; ++toggles_seen)
      ToggleFullscreen(win, leave_w, leave_h);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (!gone && XWindowGone(&e)) {
        gone = true;
        PushKey(0x011B);
      }
      if (e.type == SDL_QUIT) {
        PushKey(0x011B);
      } else if (e.type == SDL_WINDOWEVENT) {
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) PushKey(0x011B);
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          redraw = whole = true;
        }
      } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
        // A click is space (pause); the second of a double click toggles
        // full screen, and is space again to take its first click's back.
        PushKey(kSpace);
        if (e.button.clicks % 2 == 0) ToggleFullscreen(win, leave_w, leave_h);
      } else if (e.type == SDL_MOUSEWHEEL) {
        // Each notch up is Right, down Left (a player's seek).
        const int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        for (int i = 0; i < std::min(std::abs(notches), 16); ++i) PushKey(notches > 0 ? kRight : kLeft);
      } else if (e.type == SDL_DROPFILE) {
        if (e.drop.file) FileDropped(e.drop.file);
        SDL_free(e.drop.file);
      } else if (e.type == SDL_KEYDOWN) {
        const bool alt_enter = e.key.keysym.scancode == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT);
        const uint16_t key = BiosKey(e.key);
        if (alt_enter) {
          if (!e.key.repeat) ToggleFullscreen(win, leave_w, leave_h);
        } else if (key != 0 && !(e.key.repeat && (key == 0x2166 || key == 0x2146))) {
          // A held f (a player's full screen) asks once, as Alt+Enter does.
          PushKey(key);
        }
      }
    }
    {
      std::unique_lock<std::mutex> lk(sh.mu);
      // Woken by the stream; the timeout keeps events flowing while no
      // picture comes.
      sh.cv.wait_for(lk, std::chrono::milliseconds(10), [&] { return sh.changed || sh.stop.load(); });
      changed = sh.changed;
      sh.changed = false;
    }
    if (changed && ShownPicture(shown, serial)) redraw = true;
    if (!gone && XWindowGone()) {
      gone = true;
      PushKey(0x011B);
    }
    if (redraw && !sh.stop.load() && !XConnectionLost()) draw(whole);
  }
  if (XConnectionLost()) return;  // told; SDL is not called again
  g.Done();
  SDL_DestroyWindow(win);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The thread's work, and whatever it cannot go on from (no memory for a
// picture): the window is lost then, never the process ended.
void WindowThread(std::shared_ptr<WinShared> shp) {
  WinShared& sh = *shp;
  try {
    WindowThreadBody(sh);
  } catch (const std::exception& e) {
    Lose(sh, std::string("the window module failed: ") + e.what());
  } catch (...) {
    Lose(sh, "the window module failed");
  }
  sh.done.store(true);
}

// Safe from a signal handler: an atomic store, then, once there is a
// window, a bounded wait with nanosleep for the thread to take it down (it
// wakes by itself within 10 ms).  If it cannot (it waits for something the interrupted
// program holds), the process ends without it.
void StopWindow(WinShared& sh) {
  if (sh.stop.exchange(true)) return;
  // Still connecting (a server that does not answer): no window to take
  // down, and its thread cannot be waited for.
  if (!sh.made.load()) return;
  for (int i = 0; i < 200 && !sh.done.load(); ++i) {
    struct timespec ts {
      0, 5 * 1000 * 1000
    };
    nanosleep(&ts, nullptr);
  }
}

class WindowFrontend : public Frontend {
 public:
  explicit WindowFrontend(std::shared_ptr<WinShared> sh) : sh_(std::move(sh)) {}
  ~WindowFrontend() override { Stop(); }

  void Changed() override {
    {
      std::lock_guard<std::mutex> lk(sh_->mu);
      sh_->changed = true;
    }
    sh_->cv.notify_one();
  }

  void Stop() override { StopWindow(*sh_); }

  int Opened(std::string& why) override {
    // Asked at every wait of the program once the window is up.
    if (!sh_->lost.load() && sh_->made.load()) return 1;
    std::lock_guard<std::mutex> lk(sh_->mu);
    if (sh_->lost.load()) {
      why = "the window was lost: " + sh_->lost_why;
      return -2;
    }
    if (sh_->init == 0 && std::chrono::steady_clock::now() - opened_ > std::chrono::seconds(10)) {
      // A server that takes connections and then hangs.
      sh_->stop.store(true);
      why = "the display server took no window within 10 s";
      return -1;
    }
    if (sh_->init < 0) why = sh_->why;
    return sh_->init;
  }

 private:
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
  std::shared_ptr<WinShared> sh_;
};

// The window made ahead of its opening, not yet handed to the machine.
// Like WinShared::mu, a plain lock: the module does not see the machine's
// count (the thread table, platform/vpc/README.md).
std::mutex prepared_mu;
std::shared_ptr<WinShared> prepared;  // guarded by prepared_mu

bool ServerNamed() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// With prepared_mu held.
std::shared_ptr<WinShared> PrepareLocked() {
  if (!prepared) {
    prepared = std::make_shared<WinShared>();
    // Detached: the shared state outlives whichever of the two ends first.
    try {
      std::thread(WindowThread, prepared).detach();
    } catch (const std::system_error& e) {
      Report(*prepared, -1, std::string("the window's thread cannot be started: ") + e.what());
      prepared->done.store(true);
    }
  }
  return prepared;
}

}  // namespace

}  // namespace vpc::dev

// The module's entry points, looked up by name with dlsym.  None may run
// under the dynamic loader's lock when it waits (SDL loads libraries).

// Starts the window's thread, if it is not started: it connects, makes the
// window hidden and sets up its drawing, and waits to be shown.
extern "C" VPC_API void vpc_window_prepare() {
  using namespace vpc::dev;
  if (!ServerNamed()) return;
  std::lock_guard<std::mutex> lk(prepared_mu);
  PrepareLocked();
}

// A window prepared and not wanted after all goes.
extern "C" VPC_API void vpc_window_cancel() {
  using namespace vpc::dev;
  std::shared_ptr<WinShared> sh;
  {
    std::lock_guard<std::mutex> lk(prepared_mu);
    sh = std::move(prepared);
  }
  if (sh) StopWindow(*sh);
}

// The usable size of the screen the window would open on: 0, or -1 when no
// display server answers (in 10 s).
extern "C" VPC_API int vpc_window_screen(int* width, int* height) {
  using namespace vpc::dev;
  if (!ServerNamed()) return -1;
  std::shared_ptr<WinShared> sh;
  {
    std::lock_guard<std::mutex> lk(prepared_mu);
    sh = PrepareLocked();
  }
  std::unique_lock<std::mutex> lk(sh->mu);
  if (!sh->cv.wait_for(lk, std::chrono::seconds(10), [&] { return sh->connected; })) return -1;
  if (sh->init < 0 || sh->screen_w <= 0) return -1;
  *width = sh->screen_w;
  *height = sh->screen_h;
  return 0;
}

// A started window, or nullptr with the reason in `why` when it is known
// already that none can be shown.  The caller owns the result.  It does not
// wait for the window to be made (the prepared one, or one started now):
// Opened tells.
extern "C" VPC_API vpc::dev::Frontend* vpc_window_frontend_create(char* why, size_t why_size) {
  using namespace vpc::dev;
  auto fail = [&](const std::string& text) -> Frontend* {
    if (why_size > 0) std::snprintf(why, why_size, "%s", text.c_str());
    return nullptr;
  };
  if (!ServerNamed()) return fail("no display server");
  std::shared_ptr<WinShared> sh;
  {
    std::lock_guard<std::mutex> lk(prepared_mu);
    sh = PrepareLocked();
    prepared.reset();  // the machine's from now on
  }
  std::unique_lock<std::mutex> lk(sh->mu);
  if (sh->init < 0) return fail(sh->why);
  // Made or still being made: shown as soon as it is.  One that cannot be
  // made says so when the machine asks (Opened).
  sh->show = true;
  lk.unlock();
  sh->cv.notify_all();
  return new WindowFrontend(sh);
}
