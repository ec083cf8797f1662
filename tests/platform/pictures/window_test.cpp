// The window frontend under a virtual X server: a known picture on the VGA,
// a screenshot of the root window, and its pixels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <SDL.h>  // the types of events pushed into the window's SDL (loaded with it, not linked)
#include <dlfcn.h>
#include <X11/keysym.h>  // key names only; Xlib itself stays out

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/graph.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"
#include "platform/vpc/vpc.h"
#include "player/player.h"
#include "tests/platform/pictures/pictures_util.h"
#include "tests/platform/vpc/vga_util.h"
#include "tests/platform/pictures/xserver.h"
#include "tests/support/pngfile.h"

// In the sanitizer build: the windowing libraries keep some allocations until
// the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libSDL2\nleak:libX11.so\nleak:libxcb.so\n";
}

namespace {

using pictest::NowMs;
using pictest::StartZplayWindow;
using pictest::WaitEnd;
using pictest::ZplayPath;
using xtest::Rgb;
using xtest::Shot;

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

class WindowFrontend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xtest::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_EQ(x_.Start(), "");
    setenv("DISPLAY", x_.Name().c_str(), 1);
    // No GL on a virtual server: the software renderer draws the same.
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::Reset();
  }

  void TearDown() override { vpc::SetDisplay(vpc::Display::None); }

  Shot Grab() { return x_.Grab(); }

  // Waits as a program does (the picture stream takes the picture there,
  // and retraces pass; not with `idle` false) and grabs until the window
  // shows something that is not black over a box of `want` colours
  // (bounded: the window appears asynchronously).  Where two colours meet,
  // the last step of the scaling blends them: a few pixels of other colours
  // are allowed, not a colour of `want` missing.
  bool ShowsPicture(Shot& shot, int& x0, int& y0, int& x1, int& y1, const std::set<Rgb>& want,
                    bool idle = true) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (idle) vpc::Idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shot = Grab();
      x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1;
      std::set<Rgb> seen;
      size_t lit = 0, other = 0;
      for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
          if (shot.At(x, y) == Rgb{0, 0, 0}) continue;
          ++lit;
          if (want.count(shot.At(x, y)))
            seen.insert(shot.At(x, y));
          else
            ++other;
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
      }
      if (seen == want && other * 20 <= lit) return true;
    }
    return false;
  }

  bool WindowShowsQuadrants(Shot& shot, int& x0, int& y0, int& x1, int& y1);

  xtest::XServer x_;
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

// The window chosen and the quadrants put on the VGA: whether the window
// shows them, with the shot and the lit box as ShowsPicture gives them.
bool WindowFrontend::WindowShowsQuadrants(Shot& shot, int& x0, int& y0, int& x1, int& y1) {
  vpc::SetDisplay(vpc::Display::Window);
  EXPECT_EQ(vpc::GetDisplay(), vpc::Display::Window);
  if (vpc::GetDisplay() != vpc::Display::Window) return false;
  ShowQuadrants();
  return ShowsPicture(shot, x0, y0, x1, y1, kColours);
}

TEST_F(WindowFrontend, ShowsThe200LinePictureIn43) {
  Shot shot;
  int x0, y0, x1, y1;
  ASSERT_TRUE(WindowShowsQuadrants(shot, x0, y0, x1, y1));
  int w = x1 - x0 + 1, h = y1 - y0 + 1;
  EXPECT_NEAR(double(w) / h, 4.0 / 3.0, 0.01 * 4.0 / 3.0) << w << "x" << h;
  EXPECT_EQ(shot.At(x0 + w / 4, y0 + h / 4), (Rgb{255, 0, 0}));
  EXPECT_EQ(shot.At(x0 + 3 * w / 4, y0 + h / 4), (Rgb{0, 255, 0}));
  EXPECT_EQ(shot.At(x0 + w / 4, y0 + 3 * h / 4), (Rgb{0, 0, 255}));
  EXPECT_EQ(shot.At(x0 + 3 * w / 4, y0 + 3 * h / 4), (Rgb{255, 255, 255}));
  // The split falls in the middle of the box (a pixel's blend on it).
  EXPECT_EQ(shot.At(x0 + w / 2 - 2, y0 + 1), (Rgb{255, 0, 0}));
  EXPECT_EQ(shot.At(x0 + w / 2 + 1, y0 + 1), (Rgb{0, 255, 0}));
  EXPECT_EQ(shot.At(x0 + 1, y0 + h / 2 - 2), (Rgb{255, 0, 0}));
  EXPECT_EQ(shot.At(x0 + 1, y0 + h / 2 + 1), (Rgb{0, 0, 255}));
}

TEST_F(WindowFrontend, ShowsThe400LinePictureInTheSameBox) {
  vpc::SetDisplay(vpc::Display::Window);
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Window);
  ASSERT_EQ(pictest::EnterTweakMode(), rtl::grOk);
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
  EXPECT_NEAR(double(w) / h, 4.0 / 3.0, 0.01 * 4.0 / 3.0) << w << "x" << h;
  EXPECT_EQ(shot.At(x0 + w / 2, y0 + h / 2 - 2), (Rgb{255, 0, 0}));
  EXPECT_EQ(shot.At(x0 + w / 2, y0 + h / 2 + 1), (Rgb{0, 255, 0}));
  EXPECT_EQ(shot.At(x0 + w / 2, y1), (Rgb{0, 0, 255})) << "the last line is shown";
  EXPECT_EQ(shot.At(x0, y0 + h / 3), (Rgb{255, 255, 255})) << "the first column is shown";
  EXPECT_NE(shot.At(x0 + w / 2, y1 - h / 100 - 1), (Rgb{0, 0, 255})) << "one line of 400 is thin";
}

// The window appears when something is first to be shown, not when it is
// chosen: until then it is only made (hidden), beside the program's loading.
TEST_F(WindowFrontend, ComesFromTheModuleBesideTheMachineAndStartsAgain) {
  vpc::SetDisplay(vpc::Display::Window);
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Window);
  vpc::Advance(vgatest::kRetraceClocks);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const unsigned long made = x_.FindWindow("Zindelo");
  EXPECT_FALSE(made && x_.Viewable(made)) << "nothing is shown in a text mode";
  ShowQuadrants();
  std::set<std::string> machine = MappedFrom("libvpc.so"), module = MappedFrom("libvpc_window.so");
  ASSERT_EQ(machine.size(), 1u);
  EXPECT_EQ(module, machine) << "the window module is loaded from the machine's own directory";
  EXPECT_FALSE(MappedFrom("libSDL2").empty());

  // Taken down and started again from the module already loaded.
  vpc::SetDisplay(vpc::Display::None);
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::None);
  Shot shot;
  int x0, y0, x1, y1;
  EXPECT_TRUE(WindowShowsQuadrants(shot, x0, y0, x1, y1));
}

// A host whose libvpc.so has no usable window module beside it plays with
// nothing shown, as when no display server is reachable.
TEST_F(WindowFrontend, HostPlaysOnWhenTheModuleCannotBeLoaded) {
  const char* build = std::getenv("Z_BUILD");
  ASSERT_NE(build, nullptr);
  std::filesystem::path b(build);
  ASSERT_TRUE(std::filesystem::exists(b / "bin/zplay"));
  // Left to choose, zplay plays on without the window; asked for a window, it
  // says why it cannot show one and ends with 69.
  struct Case {
    const char* display;
    const char* name;
    const char* module;  // contents of libvpc_window.so beside the copy, or nullptr: none
  } cases[] = {{"auto", "absent", nullptr},
               {"auto", "not a library", "not an ELF file\n"},
               {"window", "absent", nullptr},
               {"window", "not a library", "not an ELF file\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display) + ", " + c.name);
    const char* display = c.display;
    const bool asked = std::string(display) == "window";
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
      int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      std::string zplay = (b / "bin/zplay").string(), flc = (b / "share/crusher.flc").string();
      execl(zplay.c_str(), "zplay", "--display", display, "--simulated-time", "--passes", "1", flc.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::string err;
    {
      std::ifstream in(dir / "err");
      err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(WEXITSTATUS(status), asked ? 69 : 0) << err;
    const std::string said =
        asked ? "zplay: cannot show a window: the window module cannot be loaded: "
              : "zplay: no window can be opened here (the window module cannot be loaded: ";
    EXPECT_EQ(err.rfind(said, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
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
    vpc::Advance(vgatest::kRetraceClocks);
    EXPECT_TRUE(MappedFrom("libvpc_window.so").empty());
    EXPECT_TRUE(MappedFrom("libSDL2").empty());
  }
  EXPECT_EQ(MappedFrom("libvpc.so").size(), 1u) << "the map is read";
}

// Every key a keyboard has is a key: the keypad as digits with the cursor
// block's scan codes, Print as Ctrl+Print's code, and keys the BIOS has no
// code for (Pause, Menu) as scan code FFh, so a player waiting for a key
// sees them.
TEST_F(WindowFrontend, EveryKeyOfTheKeyboardReachesTheBuffer) {
  Shot shot;
  int x0, y0, x1, y1;
  ASSERT_TRUE(WindowShowsQuadrants(shot, x0, y0, x1, y1));
  unsigned long win = x_.FindWindow("Zindelo");
  ASSERT_NE(win, 0u);
  struct Case {
    const char* name;
    unsigned long keysym;
    uint16_t key;
  };
  const Case cases[] = {
      {"KP_1", XK_KP_1, 0x4F31},     {"KP_Enter", XK_KP_Enter, 0x1C0D},
      {"KP_Add", XK_KP_Add, 0x4E2B}, {"KP_Divide", XK_KP_Divide, 0x352F},
      {"Print", XK_Print, 0x7200},   {"Pause", XK_Pause, 0xFF00},
      {"Menu", XK_Menu, 0xFF00},     {"a", XK_a, 0x1E61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!x_.PressKey(win, c.keysym)) {
      ADD_FAILURE() << "the server's keyboard has no " << c.name;
      continue;
    }
    bool came = false;
    for (int i = 0; i < 200 && !came; ++i) {
      came = vpc::KeyPressed();
      if (!came) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(came) << "no key in the buffer";
    EXPECT_EQ(vpc::ReadKey(), c.key);
    EXPECT_FALSE(vpc::KeyPressed()) << "one key for one press";
  }
}

// Retraces with the same picture draw nothing; a later change, here of the
// palette alone with video memory as it was, is shown.
TEST_F(WindowFrontend, ShowsAPaletteChangeAfterRetracesWithTheSamePicture) {
  Shot shot;
  int x0, y0, x1, y1;
  ASSERT_TRUE(WindowShowsQuadrants(shot, x0, y0, x1, y1));
  for (int i = 0; i < 10; ++i) {
    vpc::Advance(vgatest::kRetraceClocks);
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

// The window is woken by the stream, not by the machine's retrace: a
// picture fed while the clock is held (a paused player that seeks), with no
// wait and no retrace after it, is drawn.
TEST_F(WindowFrontend, DrawsAPictureFedWhileTheClockIsHeld) {
  Shot shot;
  int x0, y0, x1, y1;
  ASSERT_TRUE(WindowShowsQuadrants(shot, x0, y0, x1, y1));
  vpc::HoldClock(true);
  const uint64_t retraces = vpc::Retraces();
  // The quadrants again at 64x48, cyan where red was, 8-bit colours.
  uint8_t palette[768] = {};
  const uint8_t colours[] = {0, 255, 255, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  std::memcpy(palette + 3, colours, sizeof colours);
  std::vector<uint8_t> pixels(64 * 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) pixels[y * 64 + x] = static_cast<uint8_t>(1 + (x >= 32) + 2 * (y >= 24));
  vpc::FeedPictures(true);
  vpc::FedPicture fed;
  fed.width = 64;
  fed.height = 48;
  fed.pixels = pixels.data();
  fed.palette = palette;
  vpc::PutPicture(fed);
  const std::set<Rgb> now = {Rgb{0, 255, 255}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 255}};
  EXPECT_TRUE(ShowsPicture(shot, x0, y0, x1, y1, now, false));
  EXPECT_EQ(vpc::Retraces(), retraces);
  vpc::FeedPictures(false);
  vpc::HoldClock(false);
}

// How many pixels of the screenshot within [x0, x1) x [y0, y1) are `c`
// (each component within `near` of c's).
size_t CountOf(const Shot& s, int x0, int y0, int x1, int y1, const Rgb& c, int near = 0) {
  size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const auto [r, g, b] = s.At(x, y);
      const auto [cr, cg, cb] = c;
      n += std::abs(r - cr) <= near && std::abs(g - cg) <= near && std::abs(b - cb) <= near;
    }
  return n;
}

struct StreamSeen {
  std::vector<std::vector<uint8_t>> pixels;
};
void OnStreamShown(const vpc::StreamPicture& p, void* user) {
  static_cast<StreamSeen*>(user)->pixels.emplace_back(p.pixels, p.pixels + size_t(p.width) * p.height);
}

// The note and the key help are drawn on the window's picture, white on a
// darkened backing (the blue quadrant under the note, the red one under the
// help), and nowhere else: the picture stream has the VGA's picture alone,
// a screenshot of the picture shown is exact, and once they go the window
// shows the picture as it is again.
TEST_F(WindowFrontend, DrawsTheNoteAndTheHelpOnItsPictureOnly) {
  StreamSeen seen;
  vpc::SetPictureHandlers(&OnStreamShown, nullptr, &seen);
  Shot shot;
  int x0, y0, x1, y1;
  ASSERT_TRUE(WindowShowsQuadrants(shot, x0, y0, x1, y1));
  const int mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
  EXPECT_EQ(CountOf(shot, x0, my + 2, mx - 2, y1, Rgb{0, 0, 255}), size_t(mx - 2 - x0) * (y1 - my - 2));
  vpc::SetPictureNote("paused; picture 1/1");
  vpc::SetPictureHelp("q Esc\tstop at once\nspace p\tpause and resume\n");
  const Rgb white{255, 255, 255}, dark_blue{0, 0, 63}, dark_red{63, 0, 0};
  bool drawn = false;
  for (int i = 0; i < 100 && !drawn; ++i) {
    vpc::Idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shot = Grab();
    // A quarter of the colour under the backing, give or take the blend's rounding.
    drawn = CountOf(shot, x0, my, mx, y1, white) > 0 && CountOf(shot, x0, my, mx, y1, dark_blue, 2) > 0 &&
            CountOf(shot, x0, y0, mx, my, white) > 0 && CountOf(shot, x0, y0, mx, my, dark_red, 2) > 0;
  }
  EXPECT_TRUE(drawn) << "no note or help on the picture";
  // The note at the bottom, the help above it: the top rows are the picture's.
  EXPECT_EQ(CountOf(shot, x0, y0, x1, y0 + 10, white) + CountOf(shot, x0, y0, x1, y0 + 10, dark_red, 2), 0u);

  std::vector<uint8_t> page(64000);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) page[y * 320 + x] = static_cast<uint8_t>(1 + (x >= 160) + 2 * (y >= 100));
  ASSERT_EQ(seen.pixels.size(), 1u) << "the note made a picture of the stream";
  EXPECT_TRUE(seen.pixels[0] == page);
  char dir[] = "/tmp/window_note_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string want = std::string(dir) + "/shown.png";
  auto named = [](uint64_t, int, void* user) { return *static_cast<const std::string*>(user); };
  std::string path;
  ASSERT_EQ(vpc::SaveShownPicture(named, const_cast<std::string*>(&want), path), 0);
  pngfile::Rgb png;
  ASSERT_TRUE(pngfile::Read(path, png));
  ASSERT_EQ(png.width, 320);
  ASSERT_EQ(png.height, 200);
  size_t wrong = 0;
  const uint8_t rgb[5][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (size_t i = 0; i < page.size(); ++i) wrong += std::memcmp(&png.rgb[i * 3], rgb[page[i]], 3) != 0;
  EXPECT_EQ(wrong, 0u) << "pixels of the screenshot that are not the picture's";
  std::filesystem::remove_all(dir);

  vpc::SetPictureNote("");
  vpc::SetPictureHelp("");
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    vpc::Idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shot = Grab();
    gone = CountOf(shot, x0, my + 2, mx - 2, y1, Rgb{0, 0, 255}) == size_t(mx - 2 - x0) * (y1 - my - 2) &&
           CountOf(shot, x0, y0, mx - 2, my - 2, Rgb{255, 0, 0}) == size_t(mx - 2 - x0) * (my - 2 - y0);
  }
  EXPECT_TRUE(gone) << "the note stays on the picture";
  vpc::SetPictureHandlers(nullptr, nullptr, nullptr);
}

// The keys the mouse gives, with the player's keys off: a click is space,
// the wheel up Right and down Left, one a notch.
TEST_F(WindowFrontend, TheMouseSpeaksAsKeys) {
  if (access("/usr/bin/xdotool", X_OK) != 0)
    GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
  Shot shot;
  int x0, y0, x1, y1;
  ASSERT_TRUE(WindowShowsQuadrants(shot, x0, y0, x1, y1));
  const unsigned long win = x_.FindWindow("Zindelo");
  ASSERT_NE(win, 0u);
  struct Case {
    const char* command;
    std::vector<uint16_t> keys;
  } cases[] = {
      {"click 1", {0x3920}}, {"click 4", {0x4D00}},
      {"click 5", {0x4B00}}, {"click --repeat 3 --delay 30 5", {0x4B00, 0x4B00, 0x4B00}},
      {"click 3", {}},  // the other buttons are nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(x_.Xdotool(win, c.command));
    // The right button's nothing is told by the next click's space coming first.
    ASSERT_TRUE(x_.Xdotool(win, "sleep 0.6 click 1"));  // apart: no double click
    std::vector<uint16_t> want = c.keys;
    want.push_back(0x3920);
    std::vector<uint16_t> got;
    for (int i = 0; i < 300 && got.size() < want.size(); ++i) {
      if (vpc::KeyPressed())
        got.push_back(vpc::ReadKey());
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, want);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // no double click with the next
  }
}

// A file dropped on the window (SDL's event, as the desktop's drag and drop
// gives it) is kept for the host; with the player's keys on it also ends the
// playback at its next wait, for the host to play that file next.
TEST_F(WindowFrontend, AFileDroppedIsKeptAndEndsAPlaybackThatTakesKeys) {
  Shot shot;
  int x0, y0, x1, y1;
  ASSERT_TRUE(WindowShowsQuadrants(shot, x0, y0, x1, y1));
  // The window module's SDL, as it loaded it.
  void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(sdl, nullptr) << "the window has no SDL loaded";
  const auto push = reinterpret_cast<int (*)(SDL_Event*)>(dlsym(sdl, "SDL_PushEvent"));
  const auto sdl_strdup = reinterpret_cast<char* (*)(const char*)>(dlsym(sdl, "SDL_strdup"));
  ASSERT_TRUE(push && sdl_strdup);
  auto drop = [&](const std::string& path) {
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    e.drop.file = sdl_strdup(path.c_str());  // the window frees it, as SDL's own
    return push(&e) == 1;
  };
  // Idles as a playback does until the drop ends it; its signal, or -1.
  auto play = [] {
    vpc::QuitUnwinds unwinds;
    try {
      for (int i = 0; i < 200; ++i) {
        vpc::Idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } catch (const vpc::QuitAsked& q) {
      return q.signal;
    }
    return -1;
  };
  for (bool keys : {false, true}) {
    SCOPED_TRACE(keys ? "player keys" : "no player keys");
    player::SetKeys(keys);
    const std::string path = keys ? "/tmp/next one.flc" : "/tmp/b.fli";
    ASSERT_TRUE(drop(path));
    EXPECT_EQ(play(), keys ? vpc::QuitAsked::kFileDropped : -1);
    EXPECT_EQ(vpc::TakeDroppedFile(), path);
    EXPECT_EQ(vpc::TakeDroppedFile(), "") << "taken once";
    EXPECT_FALSE(vpc::KeyPressed()) << "a drop is no key";
  }
  // The last of two drops is the one kept.
  ASSERT_TRUE(drop("/tmp/1.flc"));
  ASSERT_TRUE(drop("/tmp/2.flc"));
  EXPECT_EQ(play(), vpc::QuitAsked::kFileDropped);
  EXPECT_EQ(vpc::TakeDroppedFile(), "/tmp/2.flc");
  player::SetKeys(false);
  dlclose(sdl);
}

// ---- zplay as a person starts it, with its window on this server.

// A red picture, then `waits` chunks that change nothing but cost their
// 250 ms: a pass of 13 s, or with 12 000 of them 50 minutes (an end by a
// test's deadline is then an end in the middle of the pass).
// (`green`: green.flc, green where red was.)
std::string WriteLongRedFlic(const std::string& dir, int waits = 50, bool green = false) {
  std::array<uint8_t, 768> pal{};
  pal[green ? 4 : 3] = 63;
  std::vector<uint8_t> pic(64000, 1);
  flicw::Flic f;
  f.head.speed = 250;
  f.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(pal.data()), flicw::BrunChunk(pic.data(), 200)}));
  for (int i = 0; i < waits; ++i)
    f.AddFrame(flicw::MakeFrame({flicw::MakeChunk(flicw::kChunkColor64, {0, 0})}));
  const std::string file = dir + (green ? "/green.flc" : "/red.flc");
  return f.Write(file) ? file : "";
}

// A directory of its own under /tmp, named after `stem`, holding red.flc
// (WriteLongRedFlic with `waits`), removed when the test ends however it
// ends.  `file` is "" when either could not be made.
struct RedFlicDir {
  explicit RedFlicDir(const std::string& stem, int waits = 50) {
    std::string t = "/tmp/" + stem + "_XXXXXX";
    if (mkdtemp(t.data())) dir = t, file = WriteLongRedFlic(dir, waits);
  }
  ~RedFlicDir() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  RedFlicDir(const RedFlicDir&) = delete;
  RedFlicDir& operator=(const RedFlicDir&) = delete;
  std::string dir, file;
};

bool ShowsRed(const Shot& s) {
  for (const Rgb& p : s.px)
    if (p == Rgb{255, 0, 0}) return true;
  return false;
}

// What a window manager sends when the user closes the window: zplay ends at
// once, not at the end of the pass, with status 0.  The pass is 50 minutes,
// so an end within the test's deadline is the close; the time it took is
// printed, not asserted.
TEST_F(WindowFrontend, ZplayEndsWhenItsWindowIsAskedToClose) {
  const RedFlicDir red("zplay_close", 12000);
  ASSERT_FALSE(red.file.empty());
  const std::string& file = red.file;
  pid_t pid = StartZplayWindow({file});
  ASSERT_GT(pid, 0);
  unsigned long w = 0;
  Shot shot;
  for (int i = 0; i < 400 && !(w && ShowsRed(shot)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Named as players name theirs: the file's last part, then the player.
    if (!w) w = x_.FindWindow("red.flc - zplay");
    if (w) shot = Grab();
  }
  ASSERT_NE(w, 0u) << "no window named 'red.flc - zplay'";
  EXPECT_EQ(x_.FindWindow(red.dir), 0u) << "the title holds the file's directory";
  EXPECT_TRUE(ShowsRed(shot)) << "the picture";
  ASSERT_TRUE(x_.AskToClose(w));
  const long long sent = NowMs();
  const int status = WaitEnd(pid, 30);
  std::printf("[ measured ] zplay ended %lld ms after WM_DELETE_WINDOW\n", NowMs() - sent);
  EXPECT_EQ(status, 0) << "-1: still playing, the close not acted on";
}

// The window named `part` once it shows the red picture, or 0 (bounded).
// (A window whose title is UTF-8 text, as SDL sets it under a UTF-8 locale,
// is not found by name: "" waits for the picture alone, and gives 1.)
unsigned long RedWindow(const xtest::XServer& x, const std::string& part) {
  unsigned long w = 0;
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!w) w = part.empty() ? 1 : x.FindWindow(part);
    if (w && ShowsRed(x.Grab())) return w;
  }
  return 0;
}

// A file dropped on zplay's window (the desktop's drag and drop) plays
// next, in the same window, which then has its name; q still ends zplay
// with 0.
TEST_F(WindowFrontend, ZplayPlaysAFileDroppedOnItsWindow) {
  const RedFlicDir red("zplay_drop", 12000);
  ASSERT_FALSE(red.file.empty());
  const std::string green = WriteLongRedFlic(red.dir, 12000, true);
  ASSERT_FALSE(green.empty());
  pid_t pid = StartZplayWindow({red.file});
  ASSERT_GT(pid, 0);
  const unsigned long w = RedWindow(x_, "red.flc - zplay");
  ASSERT_NE(w, 0u) << "no red window named 'red.flc - zplay'";
  EXPECT_TRUE(x_.DropFile(w, green)) << "the window did not take the drop";
  bool shown = false;
  for (int i = 0; i < 200 && !shown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Shot s = Grab();
    shown = x_.FindWindow("green.flc - zplay") == w &&
            std::find(s.px.begin(), s.px.end(), Rgb{0, 255, 0}) != s.px.end() && !ShowsRed(s);
  }
  EXPECT_TRUE(shown) << "the dropped file is not shown";
  ASSERT_TRUE(x_.PressKey(w, XK_q));
  EXPECT_EQ(WaitEnd(pid, 30), 0) << "-1: still playing";
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The display server ends while zplay shows its window, on a bare server
// and on a desktop (openbox managing the window, where it is skipped when
// openbox is not installed): zplay is not ended by Xlib ("X connection to
// :N broken", 1) but ends the playback at once, says why, and ends with 69.
TEST_F(WindowFrontend, ZplayLivesOnWhenItsDisplayServerEnds) {
  const RedFlicDir red("zplay_lost", 12000);
  ASSERT_FALSE(red.file.empty());
  const std::string dir = red.dir, file = red.file, err = dir + "/err";
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "openbox managing the window" : "no window manager");
    if (managed && !xtest::OpenboxInstalled()) {
      std::printf("[ note ] openbox is not installed (Debian package openbox): no desktop tried\n");
      continue;
    }
    xtest::XServer desktop;
    if (managed) {
      ASSERT_EQ(desktop.Start(1024, 768, true), "");
    }
    xtest::XServer& x = managed ? desktop : x_;
    pid_t pid = StartZplayWindow({file}, err, {"DISPLAY=" + x.Name()});
    ASSERT_GT(pid, 0);
    const bool shown = RedWindow(x, "red.flc - zplay") != 0;
    const std::string name = x.Name();
    x.Kill();
    const int status = WaitEnd(pid, 30);
    ASSERT_TRUE(shown) << "no window showed the picture";
    EXPECT_EQ(status, 69) << ReadAll(err);
    EXPECT_EQ(ReadAll(err), "zplay: the window was lost: the display server at DISPLAY=" + name +
                                " closed the connection (it ended, or another program killed the window)\n");
  }
}

// The connection to the display server breaks at every point of a window's
// life, from the first bytes SDL sends to the playback's pictures (a proxy
// in front of the server cuts it after N bytes): zplay --display window
// ends each time with 69 and one of its reasons (no server, no window made,
// the window lost), never through Xlib's handler, never hanging; cut after
// the playback, while the window is taken down, it has played: 0.
TEST_F(WindowFrontend, ZplayEndsWithItsReasonWhereverItsConnectionBreaks) {
  const RedFlicDir red("zplay_cut", 4);
  ASSERT_FALSE(red.file.empty());
  const std::string dir = red.dir, file = red.file, err = dir + "/err";
  // How much a whole run sends (1 s of playback), with nothing cut.
  uint64_t whole = 0;
  {
    xtest::CutProxy proxy(x_.Name(), UINT64_MAX);
    ASSERT_NE(proxy.Name(), "");
    pid_t pid = StartZplayWindow({"--passes", "1", file}, err, {"DISPLAY=" + proxy.Name()});
    ASSERT_EQ(WaitEnd(pid, 30), 0) << ReadAll(err);
    whole = proxy.Sent();
  }
  std::printf("[ measured ] a whole run sends %llu bytes to the server\n", (unsigned long long)whole);
  ASSERT_GT(whole, 1000u);
  std::map<std::string, int> reasons;
  // Closer together where the window is up, in the last part of the talk.
  std::vector<uint64_t> cuts;
  for (uint64_t cut = 12; cut < whole / 2; cut = cut * 3 / 2 + 1) cuts.push_back(cut);
  for (uint64_t cut = whole / 2; cut < whole; cut += std::max<uint64_t>(whole / 48, 1)) cuts.push_back(cut);
  for (const uint64_t cut : cuts) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    xtest::CutProxy proxy(x_.Name(), cut);
    ASSERT_NE(proxy.Name(), "");
    pid_t pid = StartZplayWindow({"--passes", "1", file}, err, {"DISPLAY=" + proxy.Name()});
    const int status = WaitEnd(pid, 30);
    const std::string said = ReadAll(err);
    // zplay's last line (Xlib may have warned of a message cut short before).
    const size_t from = said.size() > 1 ? said.rfind('\n', said.size() - 2) : std::string::npos;
    const std::string last = from == std::string::npos ? said : said.substr(from + 1);
    EXPECT_EQ(said.find("X connection"), std::string::npos) << said;
    if (status == 0 && said.empty()) {
      ++reasons["played: cut while the window was taken down"];
      continue;
    }
    EXPECT_EQ(status, 69) << said;
    EXPECT_TRUE(last.rfind("zplay: cannot show a window: ", 0) == 0 ||
                last.rfind("zplay: the window was lost: ", 0) == 0)
        << said;
    ++reasons[last.substr(0, std::min<size_t>(last.find(" (", 0), 64))];
  }
  for (const auto& [said, n] : reasons) std::printf("[ measured ] %d x %s\n", n, said.c_str());
}

// The same inside a Python host, zindelo.play(): the display server ends,
// and play() raises zindelo.Error with the reason (the library's rule: the
// host is told, playback ends at once with the player keys play() turns
// on), and the host's next line runs.
TEST_F(WindowFrontend, PythonPlayRaisesWhenTheDisplayServerEnds) {
  if (access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "python3 is not installed (Debian package python3)";
  const RedFlicDir red("zplay_pylost", 12000);
  ASSERT_FALSE(red.file.empty());
  const std::string dir = red.dir, file = red.file, out = dir + "/out";
  const std::string script =
      "import sys, zindelo\n"
      "try:\n"
      "    zindelo.play(sys.argv[1])\n"
      "    print('returned')\n"
      "except zindelo.Error as e:\n"
      "    print('raised %d: %s' % (e.code, e))\n"
      "print('after play')\n";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(1, 2);
    for (const char* v : {"VPC_DISPLAY", "VPC_CLOCK", "VPC_KEYS"}) unsetenv(v);
    setenv("PYTHONPATH", (std::string(std::getenv("Z_BUILD")) + "/python").c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
#ifdef Z_ASAN_RUNTIME
    // The interpreter is not built with the sanitizer: its runtime comes
    // first, then the C++ one (a quit is thrown in the library).
    setenv("LD_PRELOAD", Z_ASAN_RUNTIME, 1);
#endif
    execl("/usr/bin/python3", "python3", "-c", script.c_str(), file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Python runs under the user's locale: the title is not found by name.
  const bool shown = RedWindow(x_, "") != 0;
  const std::string name = x_.Name();
  x_.Kill();
  const int status = WaitEnd(pid, 30);
  ASSERT_TRUE(shown) << "no window showed the picture: " << ReadAll(out);
  EXPECT_EQ(status, 0) << ReadAll(out);
  EXPECT_EQ(ReadAll(out), "raised 0: " + file +
                              ": the window was lost: the display server at DISPLAY=" + name +
                              " closed the connection (it ended, or another program killed the window)\n"
                              "after play\n");
}

// The window's drawing fails in the middle of a playback (SDL refuses it,
// by a stand-in put before SDL): the window is lost, as when its server
// ends, with SDL's reason, and zplay ends with 69 instead of playing on
// unseen.  The picture changes every 250 ms, so there is drawing to fail.
TEST_F(WindowFrontend, ZplayEndsWhenItsWindowCannotDrawAnyMore) {
  const std::string shim = std::string(std::getenv("Z_BUILD")) + "/tests/sdl_refuse.so";
  ASSERT_EQ(access(shim.c_str(), R_OK), 0) << shim;
  char tmpl[] = "/tmp/zplay_refused_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, file = dir + "/blink.flc", err = dir + "/err";
  std::array<uint8_t, 768> red{}, blue{};
  red[3] = 63;
  blue[5] = 63;
  std::vector<uint8_t> pic(64000, 1);
  flicw::Flic f;
  f.head.speed = 250;
  f.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(red.data()), flicw::BrunChunk(pic.data(), 200)}));
  // 50 minutes of a picture that turns blue and red again.
  for (int i = 0; i < 12000; ++i)
    f.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(i % 2 ? red.data() : blue.data())}));
  ASSERT_TRUE(f.Write(file));
  // A few pictures drawn first, so that it fails in the middle.
  pid_t pid = StartZplayWindow({file}, err,
                               {"LD_PRELOAD=" + shim, "SDL_REFUSE_AFTER=6",
                                "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:verify_asan_link_order=0"});
  ASSERT_GT(pid, 0);
  const int status = WaitEnd(pid, 30);
  EXPECT_EQ(status, 69) << ReadAll(err);
  EXPECT_EQ(ReadAll(err),
            "zplay: the window was lost: SDL cannot draw into the window: the test refuses to draw\n");
  std::filesystem::remove_all(dir);
}

// Another program acts on zplay's window: xdotool windowkill (the server
// drops zplay's connection) is the window lost, 69; xdotool windowclose
// (the window destroyed) ends playback at once as its close button does,
// 0.  Neither ends zplay through Xlib, nor leaves it playing unseen.
TEST_F(WindowFrontend, ZplayEndsWhenAnotherProgramKillsOrDestroysItsWindow) {
  if (access("/usr/bin/xdotool", X_OK) != 0)
    GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
  const RedFlicDir red("zplay_xdotool", 12000);
  ASSERT_FALSE(red.file.empty());
  const std::string dir = red.dir, file = red.file, err = dir + "/err";
  struct Case {
    const char* command;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"windowkill", 69,
       "zplay: the window was lost: the display server at DISPLAY=" + x_.Name() +
           " closed the connection (it ended, or another program killed the window)\n"},
      {"windowclose", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    pid_t pid = StartZplayWindow({file}, err);
    ASSERT_GT(pid, 0);
    const unsigned long w = RedWindow(x_, "red.flc - zplay");
    if (w) {
      const std::string cmd =
          "DISPLAY=" + x_.Name() + " xdotool " + c.command + " " + std::to_string(w) + " >/dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const long long sent = NowMs();
    // The pass is 50 minutes: an end before the deadline is playback ended
    // (-1: still playing, unseen).
    const int status = WaitEnd(pid, 30);
    std::printf("[ measured ] xdotool %s: zplay ended %lld ms after\n", c.command, NowMs() - sent);
    ASSERT_NE(w, 0u) << "no window showed the picture";
    EXPECT_EQ(status, c.status) << ReadAll(err);
    EXPECT_EQ(ReadAll(err), c.err);
  }
}

// zplay's window opens at the size its options ask for: --scale N times
// 320x240, --fullscreen the whole screen (Xvfb's 1024x768; without either the
// window would be 640x480 there, so neither case passes by default).
TEST_F(WindowFrontend, ZplayOpensItsWindowAtTheScaleOrFullScreenAskedFor) {
  const RedFlicDir red("zplay_scale");
  ASSERT_FALSE(red.file.empty());
  const std::string& file = red.file;
  struct Case {
    std::vector<std::string> args;
    int width, height;
  };
  const std::vector<Case> cases = {
      {{"--scale", "1"}, 320, 240}, {{"--scale=3"}, 960, 720}, {{"--fullscreen"}, 1024, 768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.push_back(file);
    pid_t pid = StartZplayWindow(args);
    ASSERT_GT(pid, 0);
    unsigned long w = 0;
    Shot shot;
    int width = 0, height = 0;
    // Until the picture shows: the window has its size by then.
    for (int i = 0; i < 400 && !(w && ShowsRed(shot)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!w) w = x_.FindWindow("red.flc - zplay");
      if (w) shot = Grab();
    }
    const bool found = w != 0 && x_.Size(w, width, height);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(found) << "no window named 'red.flc - zplay'";
    EXPECT_TRUE(ShowsRed(shot)) << "the picture";
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

// The process state letter of `pid` from /proc ('T' stopped), or 0 when gone.
char ProcessState(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  return close == std::string::npos || close + 2 >= s.size() ? 0 : s[close + 2];
}

// `zplay FILE &` from an interactive shell (job control: zplay is not in the
// terminal's foreground) is not stopped by the terminal, and its window shows
// the picture.
TEST_F(WindowFrontend, ZplayStartedInTheBackgroundIsNotStoppedAndShowsItsWindow) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const RedFlicDir red("zplay_bg");
  ASSERT_FALSE(red.file.empty());
  const std::string dir = red.dir, file = red.file, pidfile = dir + "/pid";
  const std::string tmux = "tmux -L zplay_bg_" + std::to_string(getpid()) + " -f /dev/null";
  struct Kill {
    std::string cmd;
    ~Kill() { (void)!std::system(cmd.c_str()); }
  } killServer{tmux + " kill-server 2>/dev/null"};
  ASSERT_EQ(std::system(
                (tmux + " new-session -d -x 100 -y 30 'env -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS DISPLAY=" +
                 x_.Name() + " SDL_RENDER_DRIVER=software bash --norc --noprofile -i'")
                    .c_str()),
            0);
  std::string line = "'";
  line += ZplayPath();
  line += "' '" + file + "' & echo \\$! > '";
  line += pidfile + ".tmp'; mv '" + pidfile + ".tmp' '" + pidfile + "'";
  ASSERT_EQ(std::system((tmux + " send-keys \"" + line + "\" Enter").c_str()), 0);
  pid_t pid = 0;
  for (int i = 0; i < 400 && pid == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream p(pidfile);
    p >> pid;
  }
  ASSERT_GT(pid, 0) << "the shell gave no job";
  Shot shot;
  for (int i = 0; i < 400 && !ShowsRed(shot); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shot = Grab();
  }
  EXPECT_TRUE(ShowsRed(shot)) << "the window shows the picture";
  // Long enough for a SIGTTOU or SIGTTIN to have stopped it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const char state = ProcessState(pid);
  EXPECT_NE(state, 'T') << "stopped";
  EXPECT_NE(state, 0) << "ended";
  kill(pid, SIGTERM);
  for (int i = 0; i < 400 && ProcessState(pid) != 0 && ProcessState(pid) != 'Z'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
