// firstpicture RUNS TITLE -- COMMAND [ARGS...]: how long after its start a
// player's window shows its first picture, on the display server named by
// DISPLAY.  Each run starts COMMAND, looks for a top-level window whose name
// holds TITLE (at any depth: a window manager puts a frame around it), and
// reads a cross of that window's pixels every half millisecond until one is
// neither black nor the colour it had when it appeared; then the player is
// ended (SIGTERM).  Prints every run's milliseconds and their median.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // a window that went away meanwhile

Window Find(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool hit = std::strstr(name, title) != nullptr;
    XFree(name);
    if (hit) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = Find(d, kids[i], title);
  if (kids) XFree(kids);
  return found;
}

// Pixels along the middle row and column of `w` that are lit.
int Lit(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 4 || a.height < 4) return -1;
  int lit = 0;
  if (XImage* row = XGetImage(d, w, 0, a.height / 2, unsigned(a.width), 1, AllPlanes, ZPixmap)) {
    for (int x = 0; x < a.width; ++x) lit += (XGetPixel(row, x, 0) & 0xFFFFFF) != 0;
    XDestroyImage(row);
  }
  if (XImage* col = XGetImage(d, w, a.width / 2, 0, 1, unsigned(a.height), AllPlanes, ZPixmap)) {
    for (int y = 0; y < a.height; ++y) lit += (XGetPixel(col, 0, y) & 0xFFFFFF) != 0;
    XDestroyImage(col);
  }
  return lit;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: firstpicture RUNS TITLE -- COMMAND [ARGS...]\n");
    return 64;
  }
  const int runs = std::atoi(argv[1]);
  const char* title = argv[2];
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "firstpicture: no display server\n");
    return 69;
  }
  XSetErrorHandler(IgnoreErrors);
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const double t0 = NowMs();
    pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "r", stdin);
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execvp(argv[4], argv + 4);
      _exit(127);
    }
    double shown = -1;
    Window w = 0;
    while (NowMs() - t0 < 10000) {
      if (!w) w = Find(d, DefaultRootWindow(d), title);
      const int lit = w ? Lit(d, w) : -1;
      if (lit > 8) {
        shown = NowMs() - t0;
        break;
      }
      // Gone (SDL makes a window again for GL) or not shown yet: look anew.
      if (lit < 0) w = 0;
      timespec ts{0, 500 * 1000};
      nanosleep(&ts, nullptr);
    }
    if (shown < 0 && std::getenv("FIRSTPICTURE_DEBUG")) {
      XWindowAttributes a{};
      const bool got = w && XGetWindowAttributes(d, w, &a);
      std::fprintf(stderr, "window %lx attributes %d map %d %dx%d lit %d\n", w, got, a.map_state, a.width,
                   a.height, w ? Lit(d, w) : -2);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::printf("run %d: %.1f ms\n", r + 1, shown);
    std::fflush(stdout);
    if (shown >= 0) ms.push_back(shown);
    // The window goes before the next run looks for one.
    while (Find(d, DefaultRootWindow(d), title)) usleep(2000);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) std::printf("median %.1f ms of %zu\n", ms[ms.size() / 2], ms.size());
  XCloseDisplay(d);
  return ms.empty() ? 1 : 0;
}
