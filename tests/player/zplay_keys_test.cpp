// The player's moves in the real zplay, in a window on a display server with
// a window manager, keys typed into the window: each s screenshot after a
// move is byte for byte the capture of the picture the pass shows at that
// moment, and S writes it in the 4:3 box.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/support.h"
#include "tests/platform/pictures/pictures_util.h"
#include "tests/platform/pictures/xserver.h"
#include "tests/support/pngfile.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"

namespace {

namespace fs = std::filesystem;
using flicw::Bytes;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 120 frames at 30 ms, each its own picture: a pass of 3.6 s under frame
// timing, picture k (from 0) up from k * 30 ticks of the 1 kHz timer.
flicw::Flic Animation() {
  flicw::Flic flic;
  flic.head.speed = 30;
  Bytes pal(768);
  for (int i = 0; i < 768; ++i) pal[i] = uint8_t((i * 5) & 63);
  for (int f = 0; f < 120; ++f) {
    Bytes pic(320 * 200);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) pic[size_t(y) * 320 + x] = uint8_t(1 + (x / 6 + y / 9 + f) % 11);
    if (f == 0)
      flic.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(pal.data()), flicw::BrunChunk(pic.data(), 200)}));
    else
      flic.AddFrame(flicw::MakeFrame({flicw::BrunChunk(pic.data(), 200)}));
  }
  return flic;
}

template <typename F>
bool Within(int ms, F done) {
  return tsupport::Within(ms, done, 10);
}

TEST(ZplayMoves, ScreenshotsAfterEachMoveAreTheCapturesOfThatMoment) {
  xtest::XServer x;
  const std::string why = x.Start(1280, 1024, true);
  if (!why.empty()) GTEST_SKIP() << "no display server: " << why;
  const fs::path dir = fs::temp_directory_path() / ("zplay_moves_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "clip.flc";
  ASSERT_TRUE(Animation().Write(file.string()));
  // The captures of one pass on the simulated clock.
  ASSERT_EQ(pictest::WaitEnd(pictest::StartZplay({"--timing", "frames", "--frames-to",
                                                  (dir / "caps").string(), file.string()}),
                             60),
            0);
  ASSERT_TRUE(fs::exists(dir / "caps" / "000120.png"));

  const fs::path was = fs::current_path();
  fs::current_path(dir);  // where the screenshots go
  const pid_t zplay = pictest::StartZplayWindow({"--timing", "frames", file.string()}, (dir / "err").string(),
                                                {"DISPLAY=" + x.Name()});
  fs::current_path(was);
  unsigned long win = 0;
  ASSERT_TRUE(Within(15000, [&] { return (win = x.FindWindow("clip")) && x.Viewable(win); }))
      << Read(dir / "err");
  ASSERT_TRUE(x.PressKey(win, XK_p));
  ASSERT_TRUE(Within(10000, [&] { return x.Name(win).find("paused") != std::string::npos; })) << x.Name(win);
  // The moves below go within passes the player has learned (it counts the
  // pictures once the first pass is over): played on a little at a time
  // until the title gives the count.  The first pass's own moves are the
  // simulated clock's tests.
  ASSERT_TRUE(Within(30000, [&] {
    if (x.Name(win).find("/120 ") != std::string::npos) return true;
    x.PressKey(win, XK_p);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.PressKey(win, XK_p);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return false;
  })) << x.Name(win);

  // Each move, then s: the screenshot it writes, and the capture of the
  // picture at the moment the move went to.
  struct Case {
    const char* what;
    unsigned long keysym;
    int number;  // the picture's, as the title says it when the move is over
    const char* shot;
    const char* capture;
  } cases[] = {
      {"Home: the first", XK_Home, 1, "clip-000001.png", "000001.png"},
      {"Right: 1 s, 1000 ticks, in picture 34", XK_Right, 34, "clip-000034.png", "000034.png"},
      {"Up: past the end, the last", XK_Up, 120, "clip-000120.png", "000120.png"},
      {", back", XK_comma, 119, "clip-000119.png", "000119.png"},
      {". on (again the last: beside its shot)", XK_period, 120, "clip-000120-2.png", "000120.png"},
      {"Left: 2570 ticks, in picture 86", XK_Left, 86, "clip-000086.png", "000086.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(x.PressKey(win, c.keysym));
    std::string there = "[";
    there += std::to_string(c.number);
    there += "/120 ";
    ASSERT_TRUE(Within(20000, [&] {
      const std::string title = x.Name(win);
      return title.find(there) != std::string::npos && title.find("paused") != std::string::npos;
    })) << x.Name(win);
    ASSERT_TRUE(x.PressKey(win, XK_s));
    ASSERT_TRUE(Within(5000, [&] { return fs::exists(dir / c.shot) && fs::file_size(dir / c.shot) > 0; }))
        << c.shot << " was not written; " << x.Name(win);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Read(dir / c.shot) == Read(dir / "caps" / c.capture)) << c.shot << " is not " << c.capture;
  }
  // S: the same picture as shown in the 4:3 box, each pixel 5 across and 6
  // down.
  ASSERT_TRUE(x.PressShifted(win, XK_s));
  const fs::path box = dir / "clip-000086-4x3.png";
  ASSERT_TRUE(Within(5000, [&] { return fs::exists(box) && fs::file_size(box) > 0; })) << x.Name(win);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pngfile::Indexed big, small;
  ASSERT_TRUE(pngfile::ReadIndexed(box.string(), big));
  ASSERT_TRUE(pngfile::ReadIndexed((dir / "caps" / "000086.png").string(), small));
  ASSERT_EQ(big.width, 1600);
  ASSERT_EQ(big.height, 1200);
  EXPECT_TRUE(big.palette == small.palette);
  bool same = true;
  for (int yy = 0; yy < 1200 && same; ++yy)
    for (int xx = 0; xx < 1600 && same; ++xx)
      same = big.pixels[size_t(yy) * 1600 + xx] == small.pixels[size_t(yy / 6) * 320 + xx / 5];
  EXPECT_TRUE(same) << "each pixel 5 x 6 times";
  EXPECT_NE(x.Name(win).find("paused"), std::string::npos) << x.Name(win);

  ASSERT_TRUE(x.PressKey(win, XK_q));
  EXPECT_EQ(pictest::WaitEnd(zplay, 20), 0) << Read(dir / "err");
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
