// The window frontend under a virtual X server: a known picture on the VGA,
// a screenshot of the root window, and its pixels.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "platform/rtl/graph.h"
#include "platform/vpc/vpc.h"
#include "tests/vga/vga_util.h"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None


// In the sanitizer build: the windowing libraries keep some allocations until
// the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libSDL2\nleak:libX11.so\nleak:libxcb.so\n";
}

namespace {

using Rgb = std::tuple<int, int, int>;

struct Shot {
  int width = 0, height = 0;
  std::vector<Rgb> px;
  Rgb At(int x, int y) const { return px[size_t(y) * width + x]; }
};

// The directory of every mapped file whose name starts with `stem`, from
// this process's memory map: where the dynamic loader took a library from.
std::set<std::string> MappedFrom(const std::string& stem) {
  std::set<std::string> dirs;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    size_t slash = line.rfind('/');
    if (slash == std::string::npos || line.compare(slash + 1, stem.size(), stem) != 0) continue;
    size_t start = line.find('/');
    dirs.insert(line.substr(start, slash - start));
  }
  return dirs;
}

int16_t DetectTweak() {
  rtl::RegisterBGIdriver(rtl::TWEAK);
  return 0;
}

class WindowFrontend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    // Xvfb picks a free display number itself and tells it on a pipe, so
    // tests running side by side never race for one.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                          "-br", "-nolisten", "tcp", nullptr};
    pid_t parent = getpid();
    xvfb_ = fork();
    ASSERT_GE(xvfb_, 0) << "no fork";
    if (xvfb_ == 0) {
      // The server goes when the test does, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execv("/usr/bin/Xvfb", const_cast<char**>(argv));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    struct pollfd pfd{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&pfd, 1, 10000) > 0) {
      char buf[16];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, size_t(n));
    }
    close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb told no display number";
    char name[24];
    std::snprintf(name, sizeof name, ":%d", std::atoi(number.c_str()));
    display_ = name;
    // Wait for the server to take connections (bounded).
    for (int i = 0; i < 200 && !dpy_; ++i) {
      dpy_ = XOpenDisplay(display_.c_str());
      if (!dpy_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(dpy_, nullptr) << "Xvfb on " << display_ << " took no connection";
    setenv("DISPLAY", display_.c_str(), 1);
    // No GL on a virtual server: the software renderer draws the same.
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::Reset();
  }

  void TearDown() override {
    vpc::SetDisplay(vpc::Display::None);
    if (dpy_) XCloseDisplay(dpy_);
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }

  Shot Grab() {
    Shot s;
    ::Window root = DefaultRootWindow(dpy_);
    XWindowAttributes wa;
    XGetWindowAttributes(dpy_, root, &wa);
    XImage* img = XGetImage(dpy_, root, 0, 0, wa.width, wa.height, AllPlanes, ZPixmap);
    if (!img) return s;
    s.width = wa.width;
    s.height = wa.height;
    s.px.resize(size_t(s.width) * s.height);
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        s.px[size_t(y) * s.width + x] =
            Rgb{int((p & img->red_mask) >> 16), int((p & img->green_mask) >> 8), int(p & img->blue_mask)};
      }
    }
    XDestroyImage(img);
    return s;
  }

  // Lets retraces pass and grabs until the window shows something that is
  // not black over a box of `want` colours (bounded: the window appears
  // asynchronously).
  bool ShowsPicture(Shot& shot, int& x0, int& y0, int& x1, int& y1, const std::set<Rgb>& want) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      vpc::Advance(vgatest::RETRACE_CLOCKS);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shot = Grab();
      x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1;
      std::set<Rgb> seen;
      for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
          if (shot.At(x, y) == Rgb{0, 0, 0}) continue;
          seen.insert(shot.At(x, y));
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
      }
      if (seen == want) return true;
    }
    return false;
  }

  std::string display_;
  pid_t xvfb_ = 0;
  ::Display* dpy_ = nullptr;
};

// Entries 1..4 as pure 6-bit colours: red, green, blue, white.
void SetColours() {
  const uint8_t rgb[] = {63, 0, 0, 0, 63, 0, 0, 0, 63, 63, 63, 63};
  vpc::BiosSetDacBlock(1, 4, rgb);
}

// Mode 13h with the quadrants red, green above; blue, white below.
void ShowQuadrants() {
  vpc::BiosSetMode(0x13);
  SetColours();
  std::vector<uint8_t> page(64000);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) page[y * 320 + x] = static_cast<uint8_t>(1 + (x >= 160) + 2 * (y >= 100));
  vpc::VideoWrite(0, page.data(), page.size());
}

const std::set<Rgb> kColours = {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 255}};

TEST_F(WindowFrontend, ShowsThe200LinePictureAt4To3Sharp) {
  vpc::SetDisplay(vpc::Display::Window);
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Window);
  ShowQuadrants();

  Shot shot;
  int x0, y0, x1, y1;
  ASSERT_TRUE(ShowsPicture(shot, x0, y0, x1, y1, kColours)) << "only the four colours, nothing blended";
  int w = x1 - x0 + 1, h = y1 - y0 + 1;
  EXPECT_EQ(w % 320, 0) << "an integer multiple of 320 wide, got " << w;
  EXPECT_EQ(w * 3, h * 4) << w << "x" << h;
  EXPECT_EQ(shot.At(x0 + w / 4, y0 + h / 4), (Rgb{255, 0, 0}));
  EXPECT_EQ(shot.At(x0 + 3 * w / 4, y0 + h / 4), (Rgb{0, 255, 0}));
  EXPECT_EQ(shot.At(x0 + w / 4, y0 + 3 * h / 4), (Rgb{0, 0, 255}));
  EXPECT_EQ(shot.At(x0 + 3 * w / 4, y0 + 3 * h / 4), (Rgb{255, 255, 255}));
  // The split falls in the middle of the box.
  EXPECT_EQ(shot.At(x0 + w / 2 - 1, y0 + 1), (Rgb{255, 0, 0}));
  EXPECT_EQ(shot.At(x0 + w / 2, y0 + 1), (Rgb{0, 255, 0}));
  EXPECT_EQ(shot.At(x0 + 1, y0 + h / 2 - 1), (Rgb{255, 0, 0}));
  EXPECT_EQ(shot.At(x0 + 1, y0 + h / 2), (Rgb{0, 0, 255}));
}

TEST_F(WindowFrontend, ShowsThe400LinePictureInTheSameBox) {
  vpc::SetDisplay(vpc::Display::Window);
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Window);
  rtl::GraphInit();
  rtl::InstallUserDriver("Twk256", &DetectTweak);
  int16_t d = rtl::Detect, m = 0;
  rtl::InitGraph(d, m, "");
  ASSERT_EQ(rtl::GraphResult(), rtl::grOk);
  SetColours();
  // Lines 0..199 red, 200..398 green, line 399 blue, column 0 white.
  vpc::Out16(0x3C4, 0x0F02);
  vpc::VideoFill(0, 1, 16000);
  vpc::VideoFill(16000, 2, 15920);
  vpc::VideoFill(31920, 3, 80);
  vpc::Out16(0x3C4, 0x0102);
  for (uint32_t y = 0; y < 400; ++y) vpc::VideoFill(y * 80, 4, 1);

  Shot shot;
  int x0, y0, x1, y1;
  ASSERT_TRUE(ShowsPicture(shot, x0, y0, x1, y1, kColours));
  int w = x1 - x0 + 1, h = y1 - y0 + 1;
  EXPECT_EQ(w * 3, h * 4) << w << "x" << h;
  EXPECT_EQ(shot.At(x0 + w / 2, y0 + h / 2 - 1), (Rgb{255, 0, 0}));
  EXPECT_EQ(shot.At(x0 + w / 2, y0 + h / 2), (Rgb{0, 255, 0}));
  EXPECT_EQ(shot.At(x0 + w / 2, y1), (Rgb{0, 0, 255})) << "the last line is shown";
  EXPECT_EQ(shot.At(x0, y0 + h / 3), (Rgb{255, 255, 255})) << "the first column is shown";
  EXPECT_NE(shot.At(x0 + w / 2, y1 - h / 100 - 1), (Rgb{0, 0, 255})) << "one line of 400 is thin";
}

TEST_F(WindowFrontend, ComesFromTheModuleBesideTheMachineAndStartsAgain) {
  vpc::SetDisplay(vpc::Display::Window);
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Window);
  std::set<std::string> machine = MappedFrom("libvpc.so"), module = MappedFrom("libvpc_window.so");
  ASSERT_EQ(machine.size(), 1u);
  EXPECT_EQ(module, machine) << "the window module is loaded from the machine's own directory";
  EXPECT_FALSE(MappedFrom("libSDL2").empty());

  // Taken down and started again from the module already loaded.
  vpc::SetDisplay(vpc::Display::None);
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::None);
  vpc::SetDisplay(vpc::Display::Window);
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Window);
  ShowQuadrants();
  Shot shot;
  int x0, y0, x1, y1;
  EXPECT_TRUE(ShowsPicture(shot, x0, y0, x1, y1, kColours));
}

// A host whose libvpc.so has no usable window module beside it plays with
// nothing shown, as when no display server is reachable.
TEST_F(WindowFrontend, HostPlaysOnWhenTheModuleCannotBeLoaded) {
  const char* build = std::getenv("Z_BUILD");
  ASSERT_NE(build, nullptr);
  std::filesystem::path b(build);
  ASSERT_TRUE(std::filesystem::exists(b / "bin/zplay"));
  struct Case {
    const char* name;
    const char* module;  // contents of libvpc_window.so beside the copy, or nullptr: none
  } cases[] = {{"absent", nullptr}, {"not a library", "not an ELF file\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/vpc_window_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::filesystem::path dir(tmpl);
    std::filesystem::copy_file(std::filesystem::canonical(b / "lib/libvpc.so.1"), dir / "libvpc.so.1");
    if (c.module) std::ofstream(dir / "libvpc_window.so") << c.module;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Found before the build's copy: the loader's path comes first.
      setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      std::string zplay = (b / "bin/zplay").string(), flc = (b / "share/crusher.flc").string();
      execl(zplay.c_str(), "zplay", "--display", "window", "--simulated-time", "--passes", "1",
            flc.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::filesystem::remove_all(dir);
  }
}

// Nothing shown: the window module and SDL are never mapped.
TEST(WindowModule, NotMappedWhenNoWindowIsShown) {
  struct Case {
    const char* name;
    vpc::Display display;
  } cases[] = {{"none", vpc::Display::None},
               {"auto without a display server", vpc::Display::Auto},
               {"window without a display server", vpc::Display::Window}};
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::SetDisplay(c.display);
    EXPECT_EQ(vpc::GetDisplay(), vpc::Display::None);
    vpc::BiosSetMode(0x13);
    vpc::Advance(vgatest::RETRACE_CLOCKS);
    EXPECT_TRUE(MappedFrom("libvpc_window.so").empty());
    EXPECT_TRUE(MappedFrom("libSDL2").empty());
  }
  EXPECT_EQ(MappedFrom("libvpc.so").size(), 1u) << "the map is read";
}

// Retraces with the same picture draw nothing; a later change, here of the
// palette alone with video memory as it was, is shown.
TEST_F(WindowFrontend, ShowsAPaletteChangeAfterRetracesWithTheSamePicture) {
  vpc::SetDisplay(vpc::Display::Window);
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Window);
  ShowQuadrants();
  Shot shot;
  int x0, y0, x1, y1;
  ASSERT_TRUE(ShowsPicture(shot, x0, y0, x1, y1, kColours));
  for (int i = 0; i < 10; ++i) {
    vpc::Advance(vgatest::RETRACE_CLOCKS);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const uint8_t cyan[] = {0, 63, 63};
  vpc::BiosSetDacBlock(1, 1, cyan);
  const std::set<Rgb> now = {Rgb{0, 255, 255}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 255}};
  ASSERT_TRUE(ShowsPicture(shot, x0, y0, x1, y1, now));
  int w = x1 - x0 + 1, h = y1 - y0 + 1;
  EXPECT_EQ(shot.At(x0 + w / 4, y0 + h / 4), (Rgb{0, 255, 255}));
  EXPECT_EQ(shot.At(x0 + 3 * w / 4, y0 + 3 * h / 4), (Rgb{255, 255, 255}));
}

}  // namespace
