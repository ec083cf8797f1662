// Which frontend shows the machine: chosen at power-on from SetDisplay or
// VPC_DISPLAY / VPC_CAPTURE_DIR, and changed again by a later SetDisplay.
// A frontend that cannot start leaves the machine with nothing shown.
// The window frontend is a module beside this library, loaded at the first
// time a window is wanted: SDL and the display libraries behind it cost a
// process that shows nothing about 4.7 MiB of resident pages.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/vpc/devices.h"
#include "platform/vpc/vga.h"

namespace vpc {
namespace {

class NoneFrontend : public dev::Frontend {};

NoneFrontend none_frontend;

// fe_mu keeps a frontend alive while a retrace calls it and orders changes
// of frontend.  The signal path reads `current` without it.
std::mutex fe_mu;
std::unique_ptr<dev::Frontend> owned;       // guarded by fe_mu
std::atomic<dev::Frontend*> current{&none_frontend};
std::atomic<Display> running{Display::None};
bool chosen = false;                         // SetDisplay was called; guarded by fe_mu
Display wanted = Display::Auto;              // guarded by fe_mu
std::string wanted_dir;                      // guarded by fe_mu

void ReadEnvLocked() {
  wanted = Display::Auto;
  wanted_dir.clear();
  if (const char* d = std::getenv("VPC_DISPLAY")) {
    if (std::strcmp(d, "none") == 0) wanted = Display::None;
    else if (std::strcmp(d, "window") == 0) wanted = Display::Window;
    else if (std::strcmp(d, "terminal") == 0) wanted = Display::Terminal;
    else if (std::strcmp(d, "capture") == 0) wanted = Display::Capture;
  }
  if (const char* c = std::getenv("VPC_CAPTURE_DIR")) wanted_dir = c;
}

bool DisplayServerNamed() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// Loaded once and never unloaded: a window's thread and its state may
// outlive the frontend that started them.  Guarded by fe_mu.
using WindowCreate = dev::Frontend* (*)();
WindowCreate window_create = nullptr;
bool window_tried = false;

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

void StartLocked() {
  std::unique_ptr<dev::Frontend> f;
  Display kind = Display::None;
  switch (wanted) {
    case Display::Auto:
      if (DisplayServerNamed() && (f = dev::MakeWindowFrontend())) {
        kind = Display::Window;
      } else if (isatty(STDOUT_FILENO) && (f = dev::MakeTerminalFrontend())) {
        kind = Display::Terminal;
      }
      break;
    case Display::Window:
      if ((f = dev::MakeWindowFrontend())) kind = Display::Window;
      break;
    case Display::Terminal:
      if ((f = dev::MakeTerminalFrontend())) kind = Display::Terminal;
      break;
    case Display::Capture:
      if ((f = dev::MakeCaptureFrontend(wanted_dir.empty() ? "." : wanted_dir))) {
        kind = Display::Capture;
      }
      break;
    case Display::None: break;
  }
  if (f) f->Start();
  owned = std::move(f);
  current.store(owned ? owned.get() : &none_frontend);
  running.store(kind);
}

void StopLocked() {
  dev::Frontend* f = current.exchange(&none_frontend);
  if (f) f->Stop();
  owned.reset();
  running.store(Display::None);
}

}  // namespace

namespace dev {

// Called with fe_mu held.
std::unique_ptr<Frontend> MakeWindowFrontend() {
  if (!DisplayServerNamed()) return nullptr;
  if (!window_tried) {
    window_tried = true;
    if (void* h = dlopen(WindowModulePath().c_str(), RTLD_NOW | RTLD_LOCAL)) {
      window_create = reinterpret_cast<WindowCreate>(dlsym(h, "vpc_window_frontend_create"));
      if (!window_create) dlclose(h);
    }
  }
  return std::unique_ptr<Frontend>(window_create ? window_create() : nullptr);
}

Frontend* CurrentFrontend() { return current.load(); }

void FrontendRetrace() {
  std::lock_guard<std::mutex> lk(fe_mu);
  current.load()->Retrace();
}

void FrontendTextModeSet() {
  std::lock_guard<std::mutex> lk(fe_mu);
  current.load()->TextModeSet();
}

void StartFrontend() {
  std::lock_guard<std::mutex> lk(fe_mu);
  if (!chosen) ReadEnvLocked();
  StopLocked();
  StartLocked();
}

// Also the signal path: no lock, no freeing; Stop itself is idempotent.
void StopFrontend() {
  if (Frontend* f = current.load()) f->Stop();
}

}  // namespace dev

void SetDisplay(Display display, const std::string& capture_dir) {
  dev::EnsurePowerOn();
  std::lock_guard<std::mutex> lk(fe_mu);
  chosen = true;
  wanted = display;
  wanted_dir = capture_dir;
  if (wanted == Display::Capture && wanted_dir.empty()) {
    if (const char* c = std::getenv("VPC_CAPTURE_DIR")) wanted_dir = c;
  }
  StopLocked();
  StartLocked();
}

Display GetDisplay() {
  dev::EnsurePowerOn();
  return running.load();
}

}  // namespace vpc
