// Which frontend shows the machine: chosen at power-on by the settings, and
// changed again by a later SetDisplay.
//
// A window or a terminal is only planned when it is chosen: it opens when
// something is first to be shown (a graphics mode is set, or the choice is
// made while one is up).  Power-on may come from a library's start, which
// runs under the dynamic loader's lock; a window's thread needs that lock to
// bring up SDL, so nothing is opened or waited for there.  One that cannot
// open leaves the machine with nothing shown (Auto: with the terminal, when
// standard output is one) and the host's handler is told.  The capture
// display, which only writes files, opens when it is chosen, so that a DIR
// it cannot use is known at once.
//
// The window frontend is a module beside this library, loaded at the first
// time a window is opened: SDL and the display libraries behind it cost a
// process that shows nothing about 4.7 MiB of resident pages.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/pictures/private/frontend.h"
#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

class NoneFrontend : public dev::Frontend {};

// Never destroyed: the signal path may still reach it while the process's
// statics are being destroyed at its end.
union Forever {
  NoneFrontend frontend;
  constexpr Forever() : frontend() {}
  ~Forever() {}
};
constinit Forever none_holder;
NoneFrontend& none_frontend = none_holder.frontend;

// choice_mu orders choices and the opening of a frontend, which may wait
// (bounded) for a window to come up: a plain lock, so that an ending signal
// then is carried out at once (the thread table, platform/vpc/README.md).
// stop_mu holds an ending signal over while a frontend taken off is
// stopped, since the signal path no longer sees that one.
// fe_mu keeps a frontend alive while the stream calls it and orders changes
// of `current`.  The signal path reads `current` without either.
std::mutex choice_mu;
std::mutex stop_mu;
std::mutex fe_mu;
std::unique_ptr<dev::Frontend> owned;  // guarded by fe_mu
std::atomic<dev::Frontend*> current{&none_frontend};
// At the end of the process `owned` goes with the other statics, and the
// sanitizers' end can take a while after that: a signal then must find
// nothing to stop rather than the frontend just freed.  Made after `owned`,
// so gone before it.
struct CurrentAtEnd {
  ~CurrentAtEnd() { current.store(&none_frontend); }
} current_at_end;
// What GetDisplay tells: the frontend showing, or, before anything has been
// shown, the one that will be tried.
std::atomic<Display> running{Display::None};
Display wanted = Display::Auto;  // guarded by choice_mu
std::string wanted_dir;          // guarded by choice_mu
bool wanted_replace = false;     // guarded by choice_mu
bool opened = false;             // the choice has been tried; guarded by choice_mu
// A window that opened while still being made: the program's next waits
// ask it whether it could be made (FrontendOpening).
std::atomic<bool> unsure{false};
// A window that is up: the program's waits ask it whether it is still
// there (a display server that ended, a window module that failed).
std::atomic<bool> watching{false};

// What goes to the host's hooks once the machine's locks are let go (a
// hook may ask the machine, or end the process).
struct Failure {
  std::string path;  // capture: the file or DIR
  int error = 0;
};
Failure pending_failure;  // guarded by fe_mu
std::atomic<CaptureFailureHook> failure_hook{nullptr};
std::atomic<DisplayFailedHandler> failed_handler{nullptr};

struct Verdict {
  Failure capture;
  Display failed = Display::None;  // a window or terminal that cannot open
  std::string why;
};

void Report(const Verdict& v) {
  if (v.capture.error != 0) {
    if (CaptureFailureHook h = failure_hook.load()) h(v.capture.path.c_str(), v.capture.error);
  }
  if (v.failed != Display::None) {
    if (DisplayFailedHandler h = failed_handler.load()) h(v.failed, v.why.c_str());
  }
}

bool DisplayServerNamed() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// Loaded once and never unloaded: a window's thread and its state may
// outlive the frontend that started them.  Loaded by whoever first needs it
// (a thread of its own when the window is made ahead); read only after
// LoadWindowModule.
using WindowCreate = dev::Frontend* (*)(char* why, size_t why_size);
struct WindowModule {
  WindowCreate create = nullptr;
  void (*prepare)() = nullptr;
  void (*cancel)() = nullptr;
  int (*screen)(int* width, int* height) = nullptr;
};
WindowModule window_module;
std::string window_load_error;
std::once_flag window_once;
std::atomic<bool> window_tried{false};

// The module's path: this library's own directory, found from the address
// of one of its functions; a bare name (the loader's search) when this
// library's path is not known.
std::string WindowModulePath() {
  constexpr const char* kName = "libvpc_window.so";
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&WindowModulePath), &info) && info.dli_fname) {
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    if (slash != std::string::npos) return self.substr(0, slash + 1) + kName;
  }
  return kName;
}

// A terminal of ours that may be given colours.
bool TerminalShows() {
  std::string why;
  return dev::TerminalUsable() && dev::TerminalColoured(why);
}

// True when the module is there to use.
bool LoadWindowModule() {
  window_tried.store(true);
  std::call_once(window_once, [] {
    if (void* h = dlopen(WindowModulePath().c_str(), RTLD_NOW | RTLD_LOCAL)) {
      WindowModule m;
      m.create = reinterpret_cast<WindowCreate>(dlsym(h, "vpc_window_frontend_create"));
      m.prepare = reinterpret_cast<void (*)()>(dlsym(h, "vpc_window_prepare"));
      m.cancel = reinterpret_cast<void (*)()>(dlsym(h, "vpc_window_cancel"));
      m.screen = reinterpret_cast<int (*)(int*, int*)>(dlsym(h, "vpc_window_screen"));
      if (m.create && m.prepare && m.cancel && m.screen) {
        window_module = m;
      } else {
        window_load_error = "the window module has no entry point";
        dlclose(h);
      }
    } else {
      const char* e = dlerror();
      window_load_error = std::string("the window module cannot be loaded: ") + (e ? e : "?");
      // glibc keeps the message in a buffer until dlerror is asked again,
      // which frees it: nothing is left for the leak checker to find.
      dlerror();
    }
  });
  return window_module.create != nullptr;
}

// With choice_mu held: a window made ahead and not wanted goes.
void CancelPreparedLocked() {
  if (window_tried.load() && LoadWindowModule()) window_module.cancel();
}

// The cheap part of a choice, with nothing started: what will be tried.
Display PlanLocked() {
  switch (wanted) {
    case Display::Auto:
      if (DisplayServerNamed()) return Display::Window;
      return TerminalShows() ? Display::Terminal : Display::None;
    case Display::Window:
      return DisplayServerNamed() ? Display::Window : Display::None;
    case Display::Terminal:
      return TerminalShows() ? Display::Terminal : Display::None;
    case Display::Capture:
      return Display::Capture;
    case Display::None:
      break;
  }
  return Display::None;
}

// With fe_mu held: nothing is shown from here on.  The frontend taken off
// is stopped by the caller with fe_mu let go: once `current` has moved on,
// no call of the stream reaches it, and a window takes a moment to go.
std::unique_ptr<dev::Frontend> TakeOffLocked() {
  unsure.store(false);
  watching.store(false);
  current.store(&none_frontend);
  return std::move(owned);
}

void StopTakenOff(std::unique_ptr<dev::Frontend> f) {
  if (!f) return;
  dev::Lock lk(stop_mu);
  f->Stop();
  f.reset();
}

// With choice_mu held: opens the frontend of the current choice.
void OpenLocked(Verdict& v) {
  opened = true;
  std::unique_ptr<dev::Frontend> f;
  Display kind = PlanLocked();
  // The window holds the signals for its threads itself, and waits.
  if (kind == Display::Window && !(f = dev::MakeWindowFrontend(v.why))) {
    v.failed = Display::Window;
    if (wanted == Display::Auto && dev::TerminalUsable()) kind = Display::Terminal;
  }
  dev::MachineThreadSignals held;  // for the threads a frontend starts
  switch (kind) {
    case Display::Window:
      break;
    case Display::Terminal:
      if (!f) f = dev::MakeTerminalFrontend();
      break;
    case Display::Capture: {
      dev::Lock lk(fe_mu);
      f = dev::MakeCaptureFrontend(wanted_dir.empty() ? "." : wanted_dir, wanted_replace);
      v.capture = std::exchange(pending_failure, Failure{});
      break;
    }
    case Display::Auto:
    case Display::None:
      break;
  }
  if (f && kind == Display::Terminal) {
    // The terminal draws from a thread of its own, which the process may
    // not be allowed (a limit of threads or address space): nothing shown
    // then, as for a terminal that cannot be used.
    try {
      f->Start();
    } catch (const std::exception& e) {
      f.reset();
      v.failed = Display::Terminal;
      v.why = std::string("no thread can be started for the terminal (") + e.what() + ")";
    }
  } else if (f) {
    f->Start();
  }
  if (!f) kind = Display::None;
  unsure.store(kind == Display::Window);
  {
    dev::Lock lk(fe_mu);
    owned = std::move(f);
    current.store(owned ? owned.get() : &none_frontend);
  }
  running.store(kind);
}

// With choice_mu held: a new choice.  Whatever shows goes; the new one opens
// at once when a picture is up already, or when it is the capture, else at
// the next graphics mode.
void ChooseLocked(Verdict& v) {
  std::unique_ptr<dev::Frontend> old;
  {
    dev::Lock lk(fe_mu);
    old = TakeOffLocked();
  }
  StopTakenOff(std::move(old));
  const Display plan = PlanLocked();
  if (plan != Display::Window) CancelPreparedLocked();
  running.store(plan);
  // Known without opening anything: told now, and nothing is left to open.
  opened = plan == Display::None;
  if (opened) {
    if (wanted == Display::Window) v.why = "no display server";
    // A terminal of ours that takes no colours is told even when nobody
    // asked for it by name: it is where the picture would have gone.
    if (wanted == Display::Terminal || (wanted == Display::Auto && dev::TerminalUsable())) {
      if (!dev::TerminalUsable())
        v.why = isatty(STDOUT_FILENO)
                    ? "the terminal belongs to another job (this one runs in the background)"
                    : "standard output is not a terminal";
      else
        dev::TerminalColoured(v.why);
    }
    if (!v.why.empty()) v.failed = wanted == Display::Window ? Display::Window : Display::Terminal;
    return;
  }
  if (dev::VgaBiosMode() == 0x13 || plan == Display::Capture) OpenLocked(v);
}

}  // namespace

namespace dev {

// Called with choice_mu held and no machine lock.
std::unique_ptr<Frontend> MakeWindowFrontend(std::string& why) {
  if (!DisplayServerNamed()) {
    why = "no display server";
    return nullptr;
  }
  if (!LoadWindowModule()) {
    why = window_load_error;
    return nullptr;
  }
  // The window comes up on a thread of its own (the window's opening, in
  // the thread table of platform/vpc/README.md); this thread waits for it
  // under a plain lock, so that an ending signal is carried out at once
  // however long the display server takes.
  struct Opening {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Frontend* f = nullptr;
    char reason[256] = "";
  };
  auto op = std::make_shared<Opening>();
  try {
    MachineThreadSignals held;
    std::thread([op, create = window_module.create] {
      Frontend* f = nullptr;
      try {
        f = create(op->reason, sizeof op->reason);
      } catch (const std::exception& e) {
        std::snprintf(op->reason, sizeof op->reason, "%s", e.what());
      }
      std::lock_guard<std::mutex> lk(op->mu);
      op->f = f;
      op->done = true;
      op->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    why = "no thread can be started for the window";
    return nullptr;
  }
  std::unique_lock<std::mutex> lk(op->mu);
  op->cv.wait(lk, [&] { return op->done; });
  if (!op->f) why = op->reason[0] ? op->reason : "the window cannot be opened";
  return std::unique_ptr<Frontend>(op->f);
}

// A window opened before it was made: once it is made, it is asked whether
// it is still there.  One that could not be made goes (Auto: the terminal
// instead), and the host is told, on the program's thread as when it fails
// at once.  One that was lost goes too, and nothing is shown from then on:
// with the player keys on, playback ends at once, as when it is closed.
void CheckOpening() {
  Verdict v;
  bool lost = false;
  {
    // Asked at every wait: another thread's choice in progress is left to
    // the next.
    std::unique_lock<std::mutex> lk(choice_mu, std::try_to_lock);
    if (!lk.owns_lock() || (!unsure.load() && !watching.load())) return;
    std::string why;
    const int state = current.load()->Opened(why);
    if (state == 0) return;
    unsure.store(false);
    if (state > 0) {
      watching.store(true);
      return;
    }
    lost = state == -2;
    std::unique_ptr<Frontend> old;
    {
      dev::Lock fl(fe_mu);
      old = TakeOffLocked();
    }
    StopTakenOff(std::move(old));
    v.failed = Display::Window;
    v.why = why;
    std::unique_ptr<Frontend> t;
    Display kind = Display::None;
    if (!lost && wanted == Display::Auto && (t = MakeTerminalFrontend())) {
      kind = Display::Terminal;
      dev::MachineThreadSignals held;
      t->Start();
    }
    {
      dev::Lock fl(fe_mu);
      owned = std::move(t);
      current.store(owned ? owned.get() : &none_frontend);
    }
    running.store(kind);
  }
  Report(v);
  if (lost) StopForLostDisplay();
}

// Every frontend but none shows the stream's pictures.
bool FrontendWantsPictures() { return running.load() != Display::None; }

void FrontendPictureShown(const StreamPicture& picture) {
  dev::Lock lk(fe_mu);
  current.load()->PictureShown(picture);
}

void FrontendChanged() {
  dev::Lock lk(fe_mu);
  if (Frontend* f = current.load(); f != &none_frontend) f->Changed();
}

void FrontendOpening() {
  if (unsure.load(std::memory_order_relaxed) || watching.load(std::memory_order_relaxed)) CheckOpening();
}

void FrontendAfterPictures() {
  Verdict v;
  std::unique_ptr<Frontend> stopped;
  {
    dev::Lock lk(fe_mu);
    v.capture = std::exchange(pending_failure, Failure{});
    // A capture that failed has stopped: nothing is shown from here on.
    if (v.capture.error != 0) {
      stopped = TakeOffLocked();
      running.store(Display::None);
    }
  }
  StopTakenOff(std::move(stopped));
  Report(v);
}

void CaptureFailed(const std::string& path, int error) { pending_failure = Failure{path, error}; }

void FrontendTextModeSet() {
  // A playback over before its window was made (a simulated clock's is
  // quick) still hears whether it could be: waited for here, a little.
  for (int i = 0; i < 2000 && unsure.load(); ++i) {
    CheckOpening();
    if (unsure.load()) {
      struct timespec ts = {0, 1000000};
      nanosleep(&ts, nullptr);
    }
  }
  // A window lost since the last wait is told before the playback's end.
  if (watching.load()) CheckOpening();
  dev::Lock lk(fe_mu);
  current.load()->TextModeSet();
}

void FrontendGraphicsModeSet() {
  Verdict v;
  {
    std::lock_guard<std::mutex> lk(choice_mu);
    if (opened) return;
    OpenLocked(v);
  }
  Report(v);
}

void PrepareFrontend() {
  {
    std::lock_guard<std::mutex> lk(choice_mu);
    if (opened || PlanLocked() != Display::Window) return;
    window_tried.store(true);
  }
  dev::MachineThreadSignals held;  // for the threads started here
  // The module (SDL and the display libraries: some milliseconds) loads on
  // this thread too, beside the program's own loading.
  // No thread to be had: the window is made when it opens.
  try {
    std::thread([] {
      if (!LoadWindowModule()) return;
      std::lock_guard<std::mutex> lk(choice_mu);
      // Opened meanwhile (the module then started the window itself), or
      // no window wanted any more.
      if (!opened && PlanLocked() == Display::Window) window_module.prepare();
    }).detach();
  } catch (const std::system_error&) {
  }
}

void ChooseFrontend() {
  Verdict v;
  {
    std::lock_guard<std::mutex> lk(choice_mu);
    wanted = dev::PowerOnSettings().display;
    wanted_dir = dev::PowerOnSettings().capture_dir;
    wanted_replace = dev::PowerOnSettings().replace_captures;
    ChooseLocked(v);
  }
  Report(v);
}

// Also the signal path: no lock, no freeing; Stop itself is idempotent.
void StopFrontend() {
  if (Frontend* f = current.load()) f->Stop();
}

void SuspendFrontend() {
  if (Frontend* f = current.load()) f->Suspend();
}

void ResumeFrontend() {
  if (Frontend* f = current.load()) f->Resume();
}

}  // namespace dev

void SetDisplay(Display display, const std::string& capture_dir) {
  dev::EnsurePowerOn();
  // What the display showed has left it.
  dev::StreamEnd();
  Verdict v;
  {
    std::lock_guard<std::mutex> lk(choice_mu);
    wanted = display;
    wanted_dir = capture_dir.empty() ? dev::PowerOnSettings().capture_dir : capture_dir;
    wanted_replace = dev::PowerOnSettings().replace_captures;
    ChooseLocked(v);
  }
  Report(v);
  dev::PrepareFrontend();
}

// No power-on: a host sets them before its first call, so that a failure at
// power-on (a capture chosen by the environment) reaches it too.
void SetCaptureFailureHook(CaptureFailureHook hook) { failure_hook.store(hook); }
void SetDisplayFailedHandler(DisplayFailedHandler handler) { failed_handler.store(handler); }

namespace {
std::mutex title_mu;
std::string title = "Zindelo";  // guarded by title_mu
}  // namespace

void SetWindowTitle(const std::string& t) {
  dev::Lock lk(title_mu);
  title = t;
}

std::string WindowTitle() {
  dev::Lock lk(title_mu);
  return title;
}

namespace {
std::string note, brief, help;  // guarded by title_mu
std::atomic<uint32_t> fullscreen_asks{0};
}  // namespace

void SetPictureNote(const std::string& n, const std::string& b) {
  {
    dev::Lock lk(title_mu);
    if (note == n && brief == b) return;
    note = n;
    brief = b;
  }
  // The terminal draws the note when woken; the window looks by itself.
  dev::FrontendChanged();
}

std::string PictureNote() {
  dev::Lock lk(title_mu);
  return note;
}

std::string PictureBrief() {
  dev::Lock lk(title_mu);
  return brief.empty() ? note : brief;
}

void SetPictureHelp(const std::string& h) {
  dev::Lock lk(title_mu);
  help = h;
}

std::string PictureHelp() {
  dev::Lock lk(title_mu);
  return help;
}

void ToggleFullscreen() { fullscreen_asks.fetch_add(1); }
uint32_t FullscreenAsks() { return fullscreen_asks.load(); }

namespace {
WindowShape shape;  // guarded by title_mu
}  // namespace

void SetWindowShape(const WindowShape& s) {
  dev::Lock lk(title_mu);
  shape = s;
}

WindowShape GetWindowShape() {
  dev::Lock lk(title_mu);
  return shape;
}

bool WindowScreen(int& width, int& height) {
  dev::EnsurePowerOn();
  std::lock_guard<std::mutex> lk(choice_mu);
  if (!DisplayServerNamed() || !LoadWindowModule()) return false;
  dev::MachineThreadSignals held;  // for the window's thread
  return window_module.screen(&width, &height) == 0;
}

Display GetDisplay() {
  dev::EnsurePowerOn();
  return running.load();
}

// What the machine tells this layer, registered before anything can power
// it on (a constant table, set by a static object of this library's).
namespace {
void TextModeSet() {
  dev::StreamEnd(true);
  dev::FrontendTextModeSet();
}
constexpr dev::Outputs kOutputs = {&dev::ChooseFrontend,  &dev::PrepareFrontend,         &dev::StopFrontend,
                                   &dev::SuspendFrontend, &dev::ResumeFrontend,          &dev::StreamReset,
                                   &TextModeSet,          &dev::FrontendGraphicsModeSet, &dev::StreamAtWait,
                                   &dev::StreamVgaPicture};
struct Registered {
  Registered() { dev::SetOutputs(&kOutputs); }
} registered;
}  // namespace

}  // namespace vpc
