// A virtual X server of a test's own, and screenshots of its root window.
// Xlib stays out of this header: its macros (None, Status, ...) would break
// the machine's headers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

struct _XDisplay;

namespace xtest {

using Rgb = std::tuple<int, int, int>;

struct Shot {
  int width = 0, height = 0;
  std::vector<Rgb> px;
  Rgb At(int x, int y) const { return px[size_t(y) * width + x]; }
  // Pixels that are not black, and how many colours they have.
  size_t Lit() const;
  size_t Colours() const;
};

class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer();

  // Starts Xvfb at width x height x 24 on a display number it picks itself
  // (tests side by side never race for one) and connects to it; "" when it
  // takes connections, else what went wrong.  The server ends with the test.
  // `manager`: openbox manages the windows, as on a desktop (false when it
  // is not installed: see Managed).
  std::string Start(int width = 1024, int height = 768, bool manager = false);
  bool Managed() const { return wm_ > 0; }
  const std::string& Name() const { return name_; }  // ":N"
  _XDisplay* Connection() const { return dpy_; }
  Shot Grab() const;  // the root window as it is now
  // The top-level window whose name holds `part`, or 0.
  unsigned long FindWindow(const std::string& part) const;
  // What a window manager sends when the user closes window `w`: a
  // WM_PROTOCOLS client message of WM_DELETE_WINDOW.  False when not sent.
  bool AskToClose(unsigned long w) const;
  // Resizes window `w` as a user dragging its border would (no window
  // manager here: the client sees the new size directly), moved to the
  // top left so that all of it is on the screen.
  void Resize(unsigned long w, int width, int height) const;
  // Window `w`'s size as the server has it; false when it cannot be read.
  bool Size(unsigned long w, int& width, int& height) const;
  // Where the window's inside stands on the screen (its top left corner).
  bool Position(unsigned long w, int& x, int& y) const;
  // Window `w`'s name (its title), "" when it has none.
  std::string Name(unsigned long w) const;
  // Whether window `w` is mapped, and all its parents (on the screen).
  bool Viewable(unsigned long w) const;
  // Window `w`'s place on the screen (its inside, without a frame).
  bool Place(unsigned long w, int& x, int& y) const;
  // Presses and lets go the key of X keysym `keysym` (XK_KP_1, ...) in window
  // `w`, as the server does for the window that has the keyboard.  False
  // when the server's keyboard has no such key.
  bool PressKey(unsigned long w, unsigned long keysym) const;
  // The same with Shift held down around it.
  bool PressShifted(unsigned long w, unsigned long keysym) const;
  // xdotool COMMAND... (the pointer first moved into window `w`, 40 pixels
  // from its top left), as a person's mouse: false when it failed or
  // xdotool is not installed (Debian package xdotool).
  bool Xdotool(unsigned long w, const std::string& command) const;
  // Drops file `path` on window `w` as a desktop's drag and drop does (the
  // XDND protocol, the path as a file: URI): true once the window has
  // taken it (XdndFinished), false when it did not within 5 s.
  bool DropFile(unsigned long w, const std::string& path) const;
  // Ends the server at once (SIGKILL), as a server that crashes, its window
  // manager too; this test's own connection is closed first.
  void Kill();

 private:
  std::string name_;
  pid_t pid_ = 0;
  pid_t wm_ = 0;
  _XDisplay* dpy_ = nullptr;
};

// A display of its own in front of the server `server` (":N"): it passes
// the bytes both ways, and once `cut` bytes have gone from its clients to
// the server it breaks every connection and takes no new one, as a server
// that ends at that point of a client's talk would.  Name() is "" when it
// could not start.
class CutProxy {
 public:
  CutProxy(const std::string& server, uint64_t cut);
  CutProxy(const CutProxy&) = delete;
  CutProxy& operator=(const CutProxy&) = delete;
  ~CutProxy();
  const std::string& Name() const { return name_; }
  uint64_t Sent() const;  // from the clients to the server, so far

 private:
  void Run();
  std::string name_, server_path_;
  uint64_t cut_;
  int listen_ = -1, wake_[2] = {-1, -1};
  struct State;
  State* state_;
};

// Whether Xvfb is installed (Debian package xvfb), and openbox.
bool XvfbInstalled();
bool OpenboxInstalled();

}  // namespace xtest
