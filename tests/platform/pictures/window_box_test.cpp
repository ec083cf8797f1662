// The window's 4:3 box on a desktop: Xvfb at 1280x960 with a window manager
// (openbox), the machine's window frontend drawing as it chooses (no GPU
// here), screenshots of the window's inside.  Both heights fill the same box
// at every window size; rows of one source line are within a screen pixel
// of one another; an edge blurs over no more than the last, linear, step.
#include <gtest/gtest.h>
#include <X11/keysym.h>  // key names only; Xlib itself stays out
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"
#include "platform/rtl/graph.h"
#include "platform/vpc/vpc.h"
#include "platform/pictures/window/scale.h"
#include "player/player.h"
#include "tests/platform/pictures/box_measure.h"
#include "tests/platform/pictures/pictures_util.h"
#include "tests/platform/vpc/vga_util.h"
#include "tests/platform/pictures/xserver.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"
#include "tools/rgbpng/rgbpng.h"

namespace {

using xtest::Rgb;
using xtest::Shot;

// `pattern` (source x, y -> colour index 1 red, 2 green, 3 blue) on the
// screen in the mode of `lines`.
void Show(int lines, const std::function<int(int, int)>& pattern) {
  const uint8_t rgb[] = {63, 0, 0, 0, 63, 0, 0, 0, 63};
  if (lines == 200) {
    if (vpc::BiosGetMode() != 0x13) vpc::BiosSetMode(0x13);
    vpc::BiosSetDacBlock(1, 3, rgb);
    std::vector<uint8_t> page(64000);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) page[size_t(y) * 320 + size_t(x)] = uint8_t(pattern(x, y));
    vpc::VideoWrite(0, page.data(), page.size());
    return;
  }
  if (vpc::BiosGetMode() != 0x13) {
    ASSERT_EQ(pictest::EnterTweakMode(), rtl::grOk);
  }
  vpc::BiosSetDacBlock(1, 3, rgb);
  // Four planes: plane p holds columns 4k + p, 80 bytes a line.
  std::vector<uint8_t> line(80);
  for (unsigned p = 0; p < 4; ++p) {
    vpc::Out16(0x3C4, uint16_t((1u << p) << 8 | 0x02));
    for (int y = 0; y < 400; ++y) {
      for (int k = 0; k < 80; ++k) line[size_t(k)] = uint8_t(pattern(4 * k + int(p), y));
      vpc::VideoWrite(uint32_t(y) * 80, line.data(), line.size());
    }
  }
}

int Index(const boxtest::Rgb& c) { return std::get<0>(c) ? 1 : std::get<1>(c) ? 2 : 3; }

// The window's inside as a PNG (8-bit RGB): the README's pictures.
bool WritePng(const std::string& path, const Shot& s, int x0, int y0, int w, int h) {
  return rgbpng::Write(
      path, w, h, 3,
      [&](int y, uint8_t* row) {
        for (int x = 0; x < w; ++x) {
          const auto [r, g, b] = s.At(x0 + x, y0 + y);
          row[x * 3] = uint8_t(r), row[x * 3 + 1] = uint8_t(g), row[x * 3 + 2] = uint8_t(b);
        }
      },
      9);
}

// The build's shots/ directory, made: where the README's pictures are
// written ("" without Z_BUILD).
std::filesystem::path Shots() {
  const char* build = std::getenv("Z_BUILD");
  if (!build) return {};
  const std::filesystem::path shots = std::filesystem::path(build) / "shots";
  std::filesystem::create_directories(shots);
  return shots;
}

class WindowBox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xtest::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    if (!xtest::OpenboxInstalled()) GTEST_SKIP() << "openbox is not installed (Debian package openbox)";
    ASSERT_EQ(x_.Start(1280, 960, true), "");
    setenv("DISPLAY", x_.Name().c_str(), 1);
    unsetenv("SDL_RENDER_DRIVER");  // the window chooses, as for a user
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::Reset();
  }
  void TearDown() override {
    vpc::SetDisplay(vpc::Display::None);
    vpc::SetWindowShape(vpc::WindowShape{});
  }

  // The window's inside once it shows a lit picture of `want_w` x `want_h`
  // (0: any size), with the lit pixels' bounds in it; false when it does not
  // come within a few seconds.
  struct View {
    Shot shot;
    int cx = 0, cy = 0, cw = 0, ch = 0;    // the window's inside on the screen
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // the lit pixels, on the screen
  };
  bool Look(unsigned long win, int want_w, int want_h, View& v) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      vpc::Idle();  // a wait: the picture stream looks
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!x_.Size(win, v.cw, v.ch) || !x_.Place(win, v.cx, v.cy)) continue;
      if (want_w && (v.cw != want_w || v.ch != want_h)) continue;
      v.shot = x_.Grab();
      v.x0 = v.cx + v.cw, v.y0 = v.cy + v.ch, v.x1 = -1, v.y1 = -1;
      for (int y = std::max(0, v.cy); y < std::min(v.shot.height, v.cy + v.ch); ++y) {
        for (int x = std::max(0, v.cx); x < std::min(v.shot.width, v.cx + v.cw); ++x) {
          if (v.shot.At(x, y) == Rgb{0, 0, 0}) continue;
          v.x0 = std::min(v.x0, x), v.y0 = std::min(v.y0, y), v.x1 = std::max(v.x1, x),
          v.y1 = std::max(v.y1, y);
        }
      }
      const vpc::dev::BoxRect box = vpc::dev::Box43(v.cw, v.ch);
      // Drawn for this size: the lit area is near the box (a picture of the
      // size before is not).
      if (v.x1 >= 0 && std::abs((v.x1 - v.x0 + 1) - box.w) <= 2 && std::abs((v.y1 - v.y0 + 1) - box.h) <= 2)
        return true;
    }
    return v.x1 >= 0;
  }

  // The lit picture in one window state: 4:3 and the box's size.
  void CheckBox(const View& v) {
    const vpc::dev::BoxRect box = vpc::dev::Box43(v.cw, v.ch);
    const int w = v.x1 - v.x0 + 1, h = v.y1 - v.y0 + 1;
    SCOPED_TRACE("window " + std::to_string(v.cw) + "x" + std::to_string(v.ch) + ", picture " +
                 std::to_string(w) + "x" + std::to_string(h));
    std::printf("[ measured ] window %dx%d: picture %dx%d, %.1f %% of the 4:3 box\n", v.cw, v.ch, w, h,
                100.0 * w * h / (double(box.w) * box.h));
    EXPECT_NEAR(double(w) / h, 4.0 / 3.0, 0.01 * 4.0 / 3.0) << "4:3 within 1 %";
    EXPECT_GE(double(w) * h, 0.95 * box.w * box.h) << "at least 95 % of the largest 4:3 box";
  }

  // Shows `pattern` and looks again once the window shows it (its corners).
  bool ShowAndLook(unsigned long win, int lines, const std::function<int(int, int)>& pattern, View& v) {
    Show(lines, pattern);
    for (int i = 0; i < 40; ++i) {
      if (!Look(win, v.cw, v.ch, v)) return false;
      if (pattern(0, 0) == Index(v.shot.At(v.x0, v.y0)) &&
          pattern(319, lines - 1) == Index(v.shot.At(v.x1, v.y1)))
        return true;
    }
    return false;
  }

  // Rows and columns within a pixel of each other, edges blurred over no
  // more than the last step.
  void CheckScaling(unsigned long win, int lines, View v) {
    SCOPED_TRACE("window " + std::to_string(v.cw) + "x" + std::to_string(v.ch));
    ASSERT_TRUE(ShowAndLook(
        win, lines, [](int, int y) { return 1 + y % 3; }, v));
    const int w = v.x1 - v.x0 + 1, h = v.y1 - v.y0 + 1;
    std::vector<Rgb> down, along;
    for (int y = v.y0; y <= v.y1; ++y) down.push_back(v.shot.At((v.x0 + v.x1) / 2, y));
    const std::vector<double> heights = boxtest::Heights(down);
    ASSERT_EQ(heights.size(), size_t(lines)) << "one run of rows for each source line";
    const auto [hmin, hmax] = std::minmax_element(heights.begin(), heights.end());
    EXPECT_LE(*hmax - *hmin, 1.0) << "rows of one line " << *hmin << " to " << *hmax << " pixels high";

    ASSERT_TRUE(ShowAndLook(
        win, lines, [](int x, int) { return 1 + x % 3; }, v));
    for (int x = v.x0; x <= v.x1; ++x) along.push_back(v.shot.At(x, (v.y0 + v.y1) / 2));
    const std::vector<double> widths = boxtest::Heights(along);
    ASSERT_EQ(widths.size(), 320u) << "one run of columns for each source column";
    const auto [wmin, wmax] = std::minmax_element(widths.begin(), widths.end());
    EXPECT_LE(*wmax - *wmin, 1.0) << "columns " << *wmin << " to " << *wmax << " pixels wide";

    // Sharp: a blend only over the last step, from the whole multiple to
    // the box, at most that step's factor rounded up (scaled linearly
    // straight to the box, 200 lines blur over 3.6 rows in 720).
    ASSERT_TRUE(ShowAndLook(
        win, lines, [](int x, int y) { return Index(boxtest::Block(x, y)); }, v));
    std::vector<Rgb> bdown, balong;
    const int at_x = v.x0 + int(164.0 * w / 320), at_y = v.y0 + int(((lines / 2) / 8 * 8 + 4.0) * h / lines);
    for (int y = v.y0; y <= v.y1; ++y) bdown.push_back(v.shot.At(at_x, y));
    for (int x = v.x0; x <= v.x1; ++x) balong.push_back(v.shot.At(x, at_y));
    const double sy = boxtest::LastStep(h, lines), sx = boxtest::LastStep(w, 320);
    EXPECT_LE(boxtest::WidestEdge(bdown), int(std::ceil(sy - 1e-9))) << "down a column, last step " << sy;
    EXPECT_LE(boxtest::WidestEdge(balong), int(std::ceil(sx - 1e-9))) << "along a row, last step " << sx;
  }

  xtest::XServer x_;
};

TEST_F(WindowBox, BothHeightsFillTheSame43BoxWindowedAndFullScreen) {
  struct Case {
    const char* name;
    int lines;
    bool fullscreen;
    int width, height;  // resized to, or 0: as it opens
  };
  const Case cases[] = {
      {"200 lines, as it opens", 200, false, 0, 0}, {"200 lines, 1100x600", 200, false, 1100, 600},
      {"200 lines, full screen", 200, true, 0, 0},  {"400 lines, as it opens", 400, false, 0, 0},
      {"400 lines, 700x900", 400, false, 700, 900}, {"400 lines, full screen", 400, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::Reset();
    vpc::SetWindowShape(vpc::WindowShape{c.fullscreen, 0});
    vpc::SetDisplay(vpc::Display::Window);
    Show(c.lines, [](int x, int y) { return 1 + (x + y) % 3; });
    unsigned long win = 0;
    for (int i = 0; i < 200 && !win; ++i) {
      vpc::Idle();  // a wait: the picture stream looks
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      win = x_.FindWindow("Zindelo");
    }
    ASSERT_NE(win, 0u) << "no window";
    View v;
    if (c.fullscreen) {
      ASSERT_TRUE(Look(win, 1280, 960, v)) << "not full screen";
    } else if (c.width) {
      ASSERT_TRUE(Look(win, 0, 0, v));
      x_.Resize(win, c.width, c.height);
      ASSERT_TRUE(Look(win, c.width, c.height, v)) << "not resized";
    } else {
      // The largest whole multiple of 320x240 within four fifths of the
      // screen (1024x768 of 1280x960).
      ASSERT_TRUE(Look(win, 960, 720, v)) << "opened at another size";
    }
    CheckBox(v);
    CheckScaling(win, c.lines, v);
    vpc::SetDisplay(vpc::Display::None);
    for (int i = 0; i < 100 && x_.FindWindow("Zindelo"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// zplay as a user starts it, on the bundled animations: the README's
// pictures (written to build/shots/ for a look and for docs/), and the same
// box for both heights.
TEST_F(WindowBox, ZplayShowsBothBundledAnimationsInOneBox) {
  const std::filesystem::path shots = Shots();
  ASSERT_FALSE(shots.empty()) << "Z_BUILD is not set";
  struct Case {
    const char* file;
    const char* title;
  } cases[] = {{"crusher.flc", "crusher.flc - zplay"}, {"tower400.flc", "tower400.flc - zplay"}};
  std::vector<std::pair<int, int>> boxes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const pid_t pid =
        pictest::StartZplay({"--scale", "2", (shots.parent_path() / "share" / c.file).string()});
    ASSERT_GE(pid, 0);
    unsigned long win = 0;
    for (int i = 0; i < 400 && !win; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      win = x_.FindWindow(c.title);
    }
    // Into the animation: its first pictures are dark.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    View v;
    const bool seen = win && Look(win, 640, 480, v);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(seen) << "no 640x480 window named '" << c.title << "' with a picture";
    const int w = v.x1 - v.x0 + 1, h = v.y1 - v.y0 + 1;
    EXPECT_NEAR(double(w) / h, 4.0 / 3.0, 0.01 * 4.0 / 3.0) << w << "x" << h;
    boxes.emplace_back(w, h);
    const std::string png = (shots / (std::string(c.file) + ".png")).string();
    ASSERT_TRUE(WritePng(png, v.shot, v.cx, v.cy, v.cw, v.ch));
    EXPECT_LT(std::filesystem::file_size(png), 100u * 1024) << png;
  }
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], boxes[1]) << "200 and 400 lines in one box";
}

// Files the system refuses, shown by zplay at their own size: square pixels
// fill the largest box of the picture's own shape in the window.
TEST_F(WindowBox, ZplayShowsOtherSizesInTheirShape) {
  const std::filesystem::path shots = Shots();
  ASSERT_FALSE(shots.empty()) << "Z_BUILD is not set";
  struct Case {
    int w, h;
  } cases[] = {{640, 480}, {100, 100}, {320, 240}, {400, 200}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + ".flc";
    SCOPED_TRACE(name);
    const std::filesystem::path file = shots / name;
    flicw::Flic f;
    f.head.width = uint16_t(c.w);
    f.head.height = uint16_t(c.h);
    f.head.speed = 40;
    std::vector<uint8_t> pal(768, 200), pic(size_t(c.w) * c.h, 1);
    for (int k = 0; k < 4; ++k)
      f.AddFrame(
          flicw::MakeFrame({flicw::Color256Chunk(pal.data()), flicw::BrunChunk(pic.data(), c.h, c.w)}));
    ASSERT_TRUE(f.Write(file.string()));
    const pid_t pid = pictest::StartZplay({"--scale", "2", file.string()}, "/dev/null");
    ASSERT_GE(pid, 0);
    unsigned long win = 0;
    for (int i = 0; i < 400 && !win; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      win = x_.FindWindow(name + " - zplay");
    }
    View v;
    bool seen = false;
    // The lit area settles at the picture's box (Look waits for the 4:3 one).
    for (int i = 0; i < 20 && win; ++i) {
      seen = Look(win, 640, 480, v);
      const vpc::dev::BoxRect want = vpc::dev::PictureBox(v.cw, v.ch, c.w, c.h, 1, 1);
      if (seen && std::abs((v.x1 - v.x0 + 1) - want.w) <= 2 && std::abs((v.y1 - v.y0 + 1) - want.h) <= 2)
        break;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(seen) << "no 640x480 window with a picture";
    const int w = v.x1 - v.x0 + 1, h = v.y1 - v.y0 + 1;
    std::printf("[ measured ] %s in a %dx%d window: picture %dx%d\n", name.c_str(), v.cw, v.ch, w, h);
    std::fflush(stdout);
    EXPECT_NEAR(double(w) / h, double(c.w) / c.h, 0.01 * double(c.w) / c.h) << w << "x" << h;
    const vpc::dev::BoxRect box = vpc::dev::PictureBox(v.cw, v.ch, c.w, c.h, 1, 1);
    EXPECT_GE(double(w) * h, 0.95 * box.w * box.h) << "at least 95 % of the largest box of its shape";
    ASSERT_TRUE(WritePng((shots / (name + ".png")).string(), v.shot, v.cx, v.cy, v.cw, v.ch));
    std::filesystem::remove(file);
  }
}

}  // namespace

namespace {

// ---- the player's keys in the window, on the simulated clock

// A program that presents a picture (the whole page in colour 1 or 2 in
// turn) and waits 70 ms of the machine's clock, again and again, on a thread
// of its own: the player's keys act in its waits.
class Presenter {
 public:
  Presenter() {
    vpc::BiosSetMode(0x13);
    const uint8_t rgb[] = {63, 0, 0, 0, 63, 0};
    vpc::BiosSetDacBlock(1, 2, rgb);
    thread_ = std::thread([this] {
      for (int k = 0; run_.load(); ++k) {
        vpc::VideoFill(0, uint8_t(1 + (k & 1)), 64000);
        presented_.fetch_add(1);
        const uint64_t until = vpc::Now() + uint64_t(vpc::kPitHz) * 70 / 1000;
        while (run_.load() && vpc::Now() < until) vpc::Idle();
      }
    });
  }
  ~Presenter() {
    run_.store(false);
    // Paused, its waits hold: let it go.
    if (vpc::ClockHeld()) vpc::HoldClock(false);
    thread_.join();
  }
  int Presented() const { return presented_.load(); }

 private:
  std::atomic<bool> run_{true};
  std::atomic<int> presented_{0};
  std::thread thread_;
};

template <typename F>
bool Within(int ms, F done) {
  return tsupport::Within(ms, done, 10);
}

std::string Title(const xtest::XServer& x, unsigned long w) { return x.Name(w); }

// A window that opened in full screen leaves it (the player's f) at the
// default size, centred, whole on the screen: never at the screen's size.
TEST_F(WindowBox, LeavingAFullScreenStartGivesTheDefaultWindowCentred) {
  player::SetKeys(true);
  vpc::SetWindowShape(vpc::WindowShape{true, 0});
  vpc::SetDisplay(vpc::Display::Window);
  Presenter program;
  unsigned long win = 0;
  ASSERT_TRUE(Within(15000, [&] { return (win = x_.FindWindow("Zindelo")) && x_.Viewable(win); }));
  int w = 0, h = 0, x = 0, y = 0;
  ASSERT_TRUE(Within(3000, [&] { return x_.Size(win, w, h) && w == 1280 && h == 960; })) << w << "x" << h;
  vpc::PushKey(0x2166);  // f
  EXPECT_TRUE(Within(3000, [&] { return x_.Size(win, w, h) && w == 960 && h == 720; })) << w << "x" << h;
  // Centred on the 1280x960 screen, frame and all: the manager's border and
  // title bar move the inside by a few pixels across and a title's height down.
  EXPECT_TRUE(
      Within(3000, [&] { return x_.Position(win, x, y) && x >= 155 && x <= 165 && y >= 115 && y <= 150; }))
      << x << "," << y;
  EXPECT_TRUE(x + w <= 1280 && y + h <= 960) << "whole on the screen";
  player::SetKeys(false);
  vpc::SetWindowShape(vpc::WindowShape{});
}

// The mouse, with the player's keys: a click pauses and the next plays on;
// a double click toggles full screen and leaves the pause as it was (its
// first click's pause taken back), playing or paused.
TEST_F(WindowBox, AClickPausesAndADoubleClickTogglesFullScreen) {
  if (access("/usr/bin/xdotool", X_OK) != 0)
    GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
  player::SetKeys(true);
  vpc::SetDisplay(vpc::Display::Window);
  Presenter program;
  unsigned long win = 0;
  ASSERT_TRUE(Within(15000, [&] { return (win = x_.FindWindow("Zindelo")) && x_.Viewable(win); }));
  int w = 0, h = 0;
  auto full = [&] { return x_.Size(win, w, h) && w == 1280 && h == 960; };
  auto windowed = [&] { return x_.Size(win, w, h) && w == 960 && h == 720; };
  ASSERT_TRUE(Within(3000, windowed));
  // A window just mapped is still being managed: a click then may be the
  // manager's (openbox takes it for the focus); once the program plays, the
  // pointer rests on the window first.
  ASSERT_TRUE(Within(5000, [&] { return program.Presented() > 2; })) << "the program plays";
  ASSERT_TRUE(x_.Xdotool(win, "sleep 0.3"));
  // Clicks 0.6 s apart, as a person's that are not a double click.
  ASSERT_TRUE(x_.Xdotool(win, "click 1"));
  EXPECT_TRUE(Within(3000, [] { return player::Paused(); })) << "a click pauses";
  ASSERT_TRUE(x_.Xdotool(win, "sleep 0.6 click 1"));
  EXPECT_TRUE(Within(3000, [] { return !player::Paused(); })) << "the next plays on";
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    if (paused) {
      ASSERT_TRUE(x_.Xdotool(win, "sleep 0.6 click 1"));
      ASSERT_TRUE(Within(3000, [] { return player::Paused(); }));
    }
    ASSERT_TRUE(x_.Xdotool(win, "sleep 0.6 click --repeat 2 --delay 60 1"));
    EXPECT_TRUE(Within(3000, full)) << w << "x" << h;
    // Both clicks' spaces are the player's before the window toggles.
    EXPECT_EQ(player::Paused(), paused);
    ASSERT_TRUE(x_.Xdotool(win, "sleep 0.6 click --repeat 2 --delay 60 1"));
    EXPECT_TRUE(Within(3000, windowed)) << w << "x" << h;
    EXPECT_EQ(player::Paused(), paused);
  }
  ASSERT_TRUE(x_.Xdotool(win, "sleep 0.6 click 1"));
  ASSERT_TRUE(Within(3000, [] { return !player::Paused(); }));
  EXPECT_FALSE(vpc::KeyPressed()) << "the clicks were the player's";  // (a key test waits while paused)
  player::SetKeys(false);
}

TEST_F(WindowBox, PlayerKeysInTheWindow) {
  player::SetKeys(true);
  vpc::SetDisplay(vpc::Display::Window);
  Presenter program;
  unsigned long win = 0;
  ASSERT_TRUE(Within(15000, [&] { return (win = x_.FindWindow("Zindelo")) && x_.Viewable(win); }))
      << "window " << win << ", " << program.Presented() << " pictures, display " << int(vpc::GetDisplay());
  ASSERT_TRUE(Within(5000, [&] { return program.Presented() > 2; })) << "the program plays";
  int w = 0, h = 0;

  // f: full screen and back; nothing for the program.
  ASSERT_TRUE(x_.PressKey(win, XK_f));
  EXPECT_TRUE(Within(3000, [&] { return x_.Size(win, w, h) && w == 1280 && h == 960; })) << w << "x" << h;
  ASSERT_TRUE(x_.PressKey(win, XK_f));
  EXPECT_TRUE(Within(3000, [&] { return x_.Size(win, w, h) && w == 960 && h == 720; })) << w << "x" << h;
  EXPECT_FALSE(vpc::KeyPressed()) << "f is the player's";

  // p: paused; the clock stands and the title says so.
  ASSERT_TRUE(x_.PressKey(win, XK_p));
  ASSERT_TRUE(Within(3000, [] { return player::Paused(); }));
  EXPECT_TRUE(Within(3000, [&] { return Title(x_, win).find("paused]") != std::string::npos; }))
      << Title(x_, win);
  const uint64_t stood = vpc::Now();
  const int shown = program.Presented();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(vpc::Now(), stood) << "the clock stands";
  EXPECT_EQ(program.Presented(), shown) << "no picture while paused";

  // . and Shift+Right: one picture on, then paused again, after no more
  // of the clock than one wait (this program has no pass for the player to
  // learn: it runs the clock to the next picture).
  struct Step {
    const char* name;
    unsigned long keysym;
    bool shift;
  } steps[] = {{".", XK_period, false}, {"Shift+Right", XK_Right, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const int before = program.Presented();
    const uint64_t at = vpc::Now();
    ASSERT_TRUE(s.shift ? x_.PressShifted(win, s.keysym) : x_.PressKey(win, s.keysym));
    ASSERT_TRUE(Within(3000, [&] { return program.Presented() > before && player::Paused(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(program.Presented(), before + 1) << "one picture";
    EXPECT_TRUE(player::Paused());
    // The wait's 70 ms, in whole periods of the timer (65536 clocks).
    EXPECT_LE(vpc::Now() - at, uint64_t(vpc::kPitHz) * 70 / 1000 + 65536) << "one wait of the clock";
    EXPECT_NE(Title(x_, win).find("paused]"), std::string::npos) << Title(x_, win);
  }
  // p again: playing.
  ASSERT_TRUE(x_.PressKey(win, XK_p));
  ASSERT_TRUE(Within(3000, [] { return !player::Paused(); }));
  EXPECT_TRUE(Within(3000, [&] { return Title(x_, win).find("paused") == std::string::npos; }));
  const int playing = program.Presented();
  EXPECT_TRUE(Within(3000, [&] { return program.Presented() > playing + 1; }));
  // (A key test waits while paused, as the program's own would.)
  EXPECT_FALSE(vpc::KeyPressed()) << "p, . and Shift+Right are the player's";

  // h (as ?, which takes Shift: the terminal's test has it): the keys in
  // the title for a few seconds.
  ASSERT_TRUE(x_.PressKey(win, XK_h));
  EXPECT_TRUE(Within(3000, [&] { return Title(x_, win).find("? keys") != std::string::npos; }))
      << Title(x_, win);
  EXPECT_TRUE(Within(10000, [&] { return Title(x_, win).find("? keys") == std::string::npos; }))
      << "gone again";
  EXPECT_FALSE(vpc::KeyPressed());

  // Any other key: the program's, in the buffer.
  struct Other {
    const char* name;
    unsigned long keysym;
    uint16_t key;
  } others[] = {{"a", XK_a, 0x1E61}, {"End", XK_End, 0x4F00}, {"m", XK_m, 0x326D}};
  for (const Other& o : others) {
    SCOPED_TRACE(o.name);
    ASSERT_TRUE(x_.PressKey(win, o.keysym));
    ASSERT_TRUE(Within(3000, [] { return vpc::KeyPressed(); }));
    EXPECT_EQ(vpc::ReadKey(), o.key);
    EXPECT_FALSE(player::Paused());
  }
  player::SetKeys(false);
}

}  // namespace
