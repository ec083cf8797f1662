/*
 * Runs a private Xvfb as a child process, drives its windows over one Xlib connection, and relays
 * X clients through a thread that breaks off after a set number of bytes. Start has to succeed
 * first, since it sets the connection and the display name that the window methods use; Kill and
 * the destructor take both children down. The window methods look up, move or read windows, or
 * send them made-up events, and flush so that the requests leave Xlib's buffer. The relay shares
 * its byte counter with callers through an atomic, and a pipe tells its thread to stop.
 */
#include "tests/platform/pictures/xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace xtest {

// Each comparison adds 1 or 0, so a Shot without pixels gives 0.
size_t Shot::Lit() const {
  size_t n = 0;
  for (const Rgb& p : px) n += p != Rgb{0, 0, 0};
  return n;
}

size_t Shot::Colours() const {
  // One bit for each 24-bit colour: a screenshot is looked at many times a
  // second while a program starts.
  std::vector<bool> seen(size_t(1) << 24);
  size_t n = 0;
  for (const auto& [r, g, b] : px) {
    // Packs the channels into one index, so each must lie in 0..255: (1, 2, 3) becomes 0x010203.
    // Black is index 0 and is left out of the count, as in Lit.
    const size_t c = size_t(r) << 16 | size_t(g) << 8 | size_t(b);
    if (c != 0 && !seen[c]) {
      seen[c] = true;
      ++n;
    }
  }
  return n;
}

bool XvfbInstalled() { return access("/usr/bin/Xvfb", X_OK) == 0; }
bool OpenboxInstalled() { return access("/usr/bin/openbox", X_OK) == 0; }

std::string XServer::Start(int width, int height, bool manager) {
  // Xvfb tells the display number it took on a pipe.
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  // The child gets the pipe's write end by number. It survives execv because pipe() sets no
  // close-on-exec flag.
  std::string fd = std::to_string(fds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(),  "-screen", "0",
                        screen.c_str(), "-br",        "-nolisten", "tcp",     nullptr};
  // Taken before the fork, so that the child can tell whether its parent is still the same
  // process.
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) return "no fork";
  if (pid_ == 0) {
    // The server goes when the test does, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that ended between fork and prctl would send no signal any more; a changed parent
    // id shows that case.
    if (getppid() != parent) _exit(1);
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv("/usr/bin/Xvfb", const_cast<char**>(argv));
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // With the parent's copy closed, a server that dies early shows up as end of file instead of a
  // wait until the timeout.
  close(fds[1]);
  std::string number;
  struct pollfd pfd {
    fds[0], POLLIN, 0
  };
  // The number may come in pieces, so reading goes on until its newline. Each wait lasts at most
  // 10 seconds.
  while (number.find('\n') == std::string::npos && poll(&pfd, 1, 10000) > 0) {
    char buf[16];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, size_t(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) return "Xvfb told no display number";
  char name[24];
  // atoi stops at the newline: "7\n" gives ":7".
  std::snprintf(name, sizeof name, ":%d", std::atoi(number.c_str()));
  name_ = name;
  // Wait for the server to take connections (bounded).
  for (int i = 0; i < 200 && !dpy_; ++i) {
    dpy_ = XOpenDisplay(name_.c_str());
    if (!dpy_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!dpy_) return "Xvfb on " + name_ + " took no connection";
  // A missing openbox is no error here: wm_ stays 0, which Managed reports.
  if (manager && OpenboxInstalled()) {
    wm_ = fork();
    if (wm_ < 0) return "no fork";
    if (wm_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // Changes the environment of the child alone; the test keeps its own DISPLAY.
      setenv("DISPLAY", name_.c_str(), 1);
      execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Managing once it owns the screen's window-manager selection.
    const Atom sel = XInternAtom(dpy_, "WM_S0", False);
    // Up to 200 waits of 25 ms, about 5 seconds. Returning earlier would let a test open windows
    // before anything manages them.
    for (int i = 0; i < 200 && XGetSelectionOwner(dpy_, sel) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (XGetSelectionOwner(dpy_, sel) == 0) return "openbox did not take the screen";
  }
  return "";
}

// The window manager goes first, while its server still runs. The connection is closed before the
// server ends, because Xlib by default exits the process when a connection breaks under it. Each
// waitpid reaps its child so that no zombie stays.
XServer::~XServer() {
  if (wm_ > 0) {
    kill(wm_, SIGTERM);
    waitpid(wm_, nullptr, 0);
  }
  if (dpy_) XCloseDisplay(dpy_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void XServer::Kill() {
  if (dpy_) XCloseDisplay(dpy_);
  dpy_ = nullptr;
  // Clearing each id after the wait keeps the destructor from signalling a process number that may
  // have been reused; dpy_ is cleared above for the same reason of not closing twice.
  for (pid_t* p : {&pid_, &wm_}) {
    if (*p <= 0) continue;
    kill(*p, SIGKILL);
    waitpid(*p, nullptr, 0);
    *p = 0;
  }
}

struct CutProxy::State {
  // Written by the relay thread and read by Sent from the caller's thread, hence atomic.
  std::atomic<uint64_t> sent{0};
  std::thread thread;
};

CutProxy::CutProxy(const std::string& server, uint64_t cut) : cut_(cut), state_(new State) {
  char path[64];
  // Skips the leading colon: ":7" gives /tmp/.X11-unix/X7.
  std::snprintf(path, sizeof path, "/tmp/.X11-unix/X%s", server.c_str() + (server.empty() ? 0 : 1));
  server_path_ = path;
  if (pipe(wake_) != 0) return;
  // A display number nobody uses, in the abstract namespace (where Xlib
  // looks first): no file is left behind.
  for (int n = 600 + getpid() % 300, tries = 0; tries < 300 && listen_ < 0; ++n, ++tries) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Writing from the second byte leaves the first one zero, which marks an abstract name on
    // Linux.
    const int len = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "/tmp/.X11-unix/X%d", n);
    // The length covers just the zero byte and the name. In an abstract address every byte counted
    // is part of the name, so passing the whole structure would bind a different one.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + len)) ==
            0 &&
        listen(fd, 8) == 0) {
      listen_ = fd;
      char name[24];
      std::snprintf(name, sizeof name, ":%d", n);
      name_ = name;
    } else {
      close(fd);
    }
  }
  // Started last, because Run uses the listening socket, the wake pipe and the server path set
  // above.
  if (listen_ >= 0) state_->thread = std::thread([this] { Run(); });
}

// The byte wakes poll in Run, and the join must come before the descriptors are closed and the
// state deleted, since the thread uses both.
CutProxy::~CutProxy() {
  if (state_->thread.joinable()) {
    (void)!write(wake_[1], "x", 1);
    state_->thread.join();
  }
  for (int fd : {listen_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
  delete state_;
}

uint64_t CutProxy::Sent() const { return state_->sent.load(); }

// One thread serves all connections. Each client gets its own connection to the real server, and
// poll waits without a timeout until one side has data or the destructor writes to the wake pipe.
void CutProxy::Run() {
  struct Pair {
    int client, server;
  };
  std::vector<Pair> pairs;
  bool cut = false;
  auto closeAll = [&] {
    for (const Pair& p : pairs) close(p.client), close(p.server);
    pairs.clear();
  };
  std::vector<char> buf(65536);
  for (;;) {
    // Entries 0 and 1 are fixed, so pair i sits at 2 + 2i and 3 + 2i. After the cut the listening
    // entry is -1, which poll ignores, and the thread just waits to be woken.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {cut ? -1 : listen_, POLLIN, 0}};
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    if (poll(fds.data(), nfds_t(fds.size()), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      const int sv = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", server_path_.c_str());
      if (c >= 0 && connect(sv, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        pairs.push_back({c, sv});
      } else {
        if (c >= 0) close(c);
        close(sv);
      }
      continue;  // the pairs have changed
    }
    for (size_t i = 0; i < pairs.size() && !cut; ++i) {
      const pollfd& from_client = fds[2 + 2 * i];
      const pollfd& from_server = fds[3 + 2 * i];
      bool gone = false;
      // Hang-ups and errors count as events too; the read then returns 0 or less and the pair is
      // dropped.
      if (from_client.revents) {
        ssize_t n = read(pairs[i].client, buf.data(), buf.size());
        if (n <= 0) {
          gone = true;
        } else {
          const uint64_t sent = state_->sent.load();
          // Passes on only what is left up to the limit: with a cut at 100 and 90 sent, a read of
          // 30 bytes forwards 10 and leaves the counter at exactly 100. The count runs over all
          // clients together.
          if (sent + uint64_t(n) >= cut_) {
            n = ssize_t(cut_ - sent);
            cut = true;
          }
          state_->sent.store(sent + uint64_t(n));
          // A write may take only part of the data, so the rest is offered again.
          for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(pairs[i].server, buf.data() + done, size_t(n - done));
            if (w <= 0) break;
            done += w;
          }
        }
      }
      // Once the cut is reached, no further answer of the server goes back to a client.
      if (!gone && !cut && from_server.revents) {
        const ssize_t n = read(pairs[i].server, buf.data(), buf.size());
        if (n <= 0) gone = true;
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = write(pairs[i].client, buf.data() + done, size_t(n - done));
          if (w <= 0) break;
          done += w;
        }
      }
      // When either side ends, the other is closed with it.
      if (gone) {
        close(pairs[i].client), close(pairs[i].server);
        pairs.erase(pairs.begin() + std::ptrdiff_t(i));
        break;  // the poll's entries no longer match
      }
    }
    if (cut) closeAll();
  }
  closeAll();
}

namespace {
// At any depth: a window manager puts a frame around each top-level window.
::Window FindNamed(_XDisplay* d, ::Window w, const std::string& part, int depth) {
  char* name = nullptr;
  // The window's own name is tried before its children, so a parent that matches wins over a match
  // inside it.
  if (XFetchName(d, w, &name) && name) {
    const bool hit = std::string(name).find(part) != std::string::npos;
    XFree(name);
    if (hit) return w;
  }
  ::Window root = 0, parent = 0, *kids = nullptr, found = 0;
  unsigned n = 0;
  // The root is depth 0. Windows at depth 4 still have their names checked, but their children are
  // not visited.
  if (depth > 3 || !XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) found = FindNamed(d, kids[i], part, depth + 1);
  if (kids) XFree(kids);
  return found;
}

// Xlib's default handler ends the process on a protocol error; with this one the failed call just
// reports failure.
int IgnoreErrors(_XDisplay*, XErrorEvent*) { return 0; }  // a window gone meanwhile
}  // namespace

unsigned long XServer::FindWindow(const std::string& part) const {
  // The handler is process-wide and stays in place after the search. XSync then has the server
  // deal with everything asked before, so the search sees its effects.
  XSetErrorHandler(IgnoreErrors);
  XSync(dpy_, False);
  return FindNamed(dpy_, DefaultRootWindow(dpy_), part, 0);
}

std::string XServer::Name(unsigned long w) const {
  char* name = nullptr;
  std::string s;
  if (XFetchName(dpy_, w, &name) && name) {
    s = name;
    XFree(name);
  }
  return s;
}

bool XServer::Viewable(unsigned long w) const {
  XWindowAttributes a{};
  return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
}

bool XServer::Place(unsigned long w, int& x, int& y) const {
  ::Window child = 0;
  // Translates the window's own origin into root coordinates, which counts in the offsets of any
  // frame around it.
  return XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child) != 0;
}

// Only asks: the client decides what to do with the message. With an empty event mask, the event
// goes to the client that created the window.
bool XServer::AskToClose(unsigned long w) const {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(dpy_, w, False, NoEventMask, &ev) != 0;
  XFlush(dpy_);
  return sent;
}

void XServer::Resize(unsigned long w, int width, int height) const {
  XMoveResizeWindow(dpy_, w, 0, 0, unsigned(width), unsigned(height));
  XFlush(dpy_);
}

bool XServer::Size(unsigned long w, int& width, int& height) const {
  XWindowAttributes a{};
  // On failure width and height keep the caller's values.
  if (!XGetWindowAttributes(dpy_, w, &a)) return false;
  width = a.width;
  height = a.height;
  return true;
}

bool XServer::Position(unsigned long w, int& x, int& y) const {
  Window child = 0;
  return XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child) != 0;
}

namespace {

// Sends key events of `keysym` to `w`, of the types given, in order.
bool SendKey(_XDisplay* dpy, unsigned long w, unsigned long keysym, std::initializer_list<int> types,
             unsigned state = 0) {
  const KeyCode code = XKeysymToKeycode(dpy, KeySym(keysym));
  // Without a key code nothing is sent at all.
  if (code == 0) return false;
  XEvent ev{};
  ev.xkey.display = dpy;
  ev.xkey.window = w;
  ev.xkey.root = DefaultRootWindow(dpy);
  ev.xkey.time = CurrentTime;
  ev.xkey.same_screen = True;
  ev.xkey.keycode = code;
  ev.xkey.state = state;
  bool sent = true;
  for (int type : types) {
    ev.type = type;
    // The send stands before `&& sent`, so a failed event does not keep the later ones from going
    // out. The mask has to match the event's type, as it picks the clients that receive it.
    sent = XSendEvent(dpy, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev) != 0 && sent;
  }
  return sent;
}

}  // namespace

bool XServer::PressKey(unsigned long w, unsigned long keysym) const {
  const bool sent = SendKey(dpy_, w, keysym, {KeyPress, KeyRelease});
  XFlush(dpy_);
  return sent;
}

// An X key event carries the modifiers as they were just before it. So the Shift press has none,
// while the key's two events and the Shift release carry ShiftMask.
bool XServer::PressShifted(unsigned long w, unsigned long keysym) const {
  bool sent = SendKey(dpy_, w, XK_Shift_L, {KeyPress});
  sent = SendKey(dpy_, w, keysym, {KeyPress, KeyRelease}, ShiftMask) && sent;
  sent = SendKey(dpy_, w, XK_Shift_L, {KeyRelease}, ShiftMask) && sent;
  XFlush(dpy_);
  return sent;
}

bool XServer::Xdotool(unsigned long w, const std::string& command) const {
  // The command goes to a shell as it stands, so words with spaces need their own quotes. "click
  // 1" on display :7 and window 42 runs "DISPLAY=:7 xdotool mousemove --window 42 40 40 click 1".
  const std::string cmd = "DISPLAY=" + name_ + " xdotool mousemove --window " + std::to_string(w) +
                          " 40 40 " + command + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Plays the source's side of the exchange: enter, position, wait for a status, drop, hand over the
// data when asked, wait for the finish.
bool XServer::DropFile(unsigned long w, const std::string& path) const {
  Display* d = dpy_;
  auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  const Atom uri_list = atom("text/uri-list"), selection = atom("XdndSelection");
  ::Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, source, PropertyChangeMask);
  // Owning the selection is what brings the target's SelectionRequest to this connection.
  XSetSelectionOwner(d, selection, source, CurrentTime);
  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom(type);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(source);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
  };
  int x = 0, y = 0;
  Place(w, x, y);
  // The top byte holds protocol version 5. The low bit is clear, so the types offered are those
  // listed in the message itself, here one.
  send("XdndEnter", 5L << 24, long(uri_list), 0, 0);
  // Root coordinates, x in the upper 16 bits and y in the lower, 10 pixels inside the window: a
  // window at (100, 50) gives 110 << 16 | 60.
  send("XdndPosition", 0, long((x + 10) << 16 | (y + 10)), CurrentTime, long(atom("XdndActionCopy")));
  bool dropped = false, finished = false;
  const std::string uri = "file://" + path + "\r\n";
  // 500 rounds of 10 ms make the 5 seconds; each round empties the event queue, dropping events of
  // other kinds.
  for (int i = 0; i < 500 && !finished; ++i) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      // A target may send several status messages; `dropped` lets only the first one trigger the
      // drop.
      if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndStatus") && !dropped) {
        send("XdndDrop", 0, CurrentTime, 0, 0);
        dropped = true;
      } else if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndFinished")) {
        finished = true;
      } else if (ev.type == SelectionRequest) {
        // The window asks for the path: written where it said.
        XSelectionRequestEvent& r = ev.xselectionrequest;
        XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri.data()), int(uri.size()));
        // Sent after the property is written, because this notice tells the requestor that the
        // data is there to read.
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.property = r.property;
        reply.xselection.time = r.time;
        XSendEvent(d, r.requestor, False, NoEventMask, &reply);
        XFlush(d);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XDestroyWindow(d, source);
  XFlush(d);
  return finished;
}

Shot XServer::Grab() const {
  Shot s;
  // After Kill there is no connection, and the caller gets an empty Shot of size 0 x 0.
  if (!dpy_) return s;
  ::Window root = DefaultRootWindow(dpy_);
  XWindowAttributes wa;
  XGetWindowAttributes(dpy_, root, &wa);
  XImage* img = XGetImage(dpy_, root, 0, 0, wa.width, wa.height, AllPlanes, ZPixmap);
  if (!img) return s;
  s.width = wa.width;
  s.height = wa.height;
  // Stored row by row, the layout that Shot::At indexes.
  s.px.resize(size_t(s.width) * s.height);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, as on the
      // 24-bit screen Start asks for: 0xFF8000 becomes (255, 128, 0).
      s.px[size_t(y) * s.width + x] =
          Rgb{int((p & img->red_mask) >> 16), int((p & img->green_mask) >> 8), int(p & img->blue_mask)};
    }
  }
  XDestroyImage(img);
  return s;
}

}  // namespace xtest
