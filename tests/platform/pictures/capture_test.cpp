// The capture frontend and the choice of frontend.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/graph.h"
#include "platform/vpc/vpc.h"
#include "tests/support/pngfile.h"
#include "tests/platform/pictures/pictures_util.h"
#include "tests/platform/vpc/vga_util.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

using Png = pngfile::Rgb;
bool ReadPng(const fs::path& path, Png& out) { return pngfile::Read(path.string(), out); }

std::set<std::string> Files(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// What the capture's failure hook was told.
struct Heard {
  std::string path;
  int error = 0;
  int calls = 0;
};
Heard heard;
void Hear(const char* path, int error) {
  heard.path = path;
  heard.error = error;
  ++heard.calls;
}

using tsupport::Slurp;

void Spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Mode 13h with one pixel of colour `v`: a picture unlike the last.
void ShowPixel(uint8_t v) {
  if (vpc::BiosGetMode() != 0x13) vpc::BiosSetMode(0x13);
  vpc::VideoWrite(320 * 50 + 7, &v, 1);
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::Reset();
    dir_ = fs::temp_directory_path() / ("vga_capture_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    heard = {};
    vpc::SetCaptureFailureHook(&Hear);
  }
  void TearDown() override {
    vpc::SetDisplay(vpc::Display::None);
    vpc::SetCaptureFailureHook(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(Capture, WritesANumberedPngOnlyWhenThePictureChanges) {
  vpc::SetDisplay(vpc::Display::Capture, dir_.string());
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Capture);

  // Each step changes the machine (or not), lets retraces pass (which take
  // no picture), then idles as a program's wait does, and says which file,
  // if any, the step must have added.
  struct Step {
    const char* what;
    void (*act)();
    const char* file;  // nullptr: no new file
  };
  static uint8_t pixel;
  const Step steps[] = {
      {"text mode has no picture", [] {}, nullptr},
      {"mode 13h: black", [] { vpc::BiosSetMode(0x13); }, "000001.png"},
      {"nothing changed", [] {}, nullptr},
      {"a pixel",
       [] {
         pixel = 15;
         vpc::VideoWrite(320 * 10 + 5, &pixel, 1);
       },
       "000002.png"},
      {"the same pixel again", [] { vpc::VideoWrite(320 * 10 + 5, &pixel, 1); }, nullptr},
      {"a palette entry the picture uses",
       [] {
         const uint8_t rgb[3] = {10, 20, 30};
         vpc::BiosSetDacBlock(15, 1, rgb);
       },
       "000003.png"},
      {"a palette entry it does not use",
       [] {
         const uint8_t rgb[3] = {1, 2, 3};
         vpc::BiosSetDacBlock(200, 1, rgb);
       },
       nullptr},
      {"the 400-line mode",
       [] {
         pictest::EnterTweakMode();
         vgatest::WritePlanar(400);
       },
       "000004.png"},
      {"back to text", [] { vpc::BiosSetMode(0x03); }, nullptr},
  };
  std::set<std::string> have;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    vpc::Picture now;
    vpc::ScanOut(now);
    vpc::Advance(3 * vgatest::kRetraceClocks);
    ASSERT_EQ(Files(dir_), have) << "a retrace took a picture";
    vpc::Idle();
    auto files = Files(dir_);
    std::set<std::string> want = have;
    if (s.file) want.insert(s.file);
    ASSERT_EQ(files, want);
    if (s.file) {
      Png png;
      ASSERT_TRUE(ReadPng(dir_ / s.file, png));
      EXPECT_EQ(png.width, now.width);
      EXPECT_EQ(png.height, now.height);
      EXPECT_TRUE(png.rgb == now.rgb) << "the file holds the scan-out";
    }
    have = files;
  }
  Png last;
  ASSERT_TRUE(ReadPng(dir_ / "000004.png", last));
  ASSERT_EQ(last.height, 400);
  uint8_t dac[768];
  vpc::DacRead(dac);
  // Line 399, column 318 of the 400-line picture.
  uint8_t idx = vgatest::Pattern(399, 318);
  EXPECT_EQ(last.rgb[(399 * 320 + 318) * 3], vgatest::Expand(dac[idx * 3]));
}

TEST_F(Capture, AFrontendThatCannotStartLeavesNothingShown) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  struct Case {
    const char* what;
    vpc::Display d;
    std::string dir;
  };
  const Case cases[] = {
      {"window without a display server", vpc::Display::Window, ""},
      {"auto without a display server or terminal", vpc::Display::Auto, ""},
      {"terminal (built with the host)", vpc::Display::Terminal, ""},
      {"capture into a place that is no directory", vpc::Display::Capture, "/proc/self/status/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vpc::SetDisplay(vpc::Display::Capture, dir_.string());
    ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Capture);
    vpc::SetDisplay(c.d, c.dir);
    EXPECT_EQ(vpc::GetDisplay(), vpc::Display::None);
    vpc::BiosSetMode(0x13);
    vpc::Idle();
  }
  EXPECT_TRUE(Files(dir_).empty()) << "the capture was stopped before any change";
}

// In real time too the picture is taken when the program waits, on its own
// thread, whatever the tick thread's retraces do meanwhile.
TEST_F(Capture, ARealTimeWaitTakesThePictureToo) {
  vpc::SetClockMode(vpc::ClockMode::Real);
  vpc::SetDisplay(vpc::Display::Capture, dir_.string());
  ShowPixel(6);
  vpc::Picture shown;
  vpc::ScanOut(shown);
  vpc::Idle();
  vpc::SetDisplay(vpc::Display::None);
  vpc::SetClockMode(vpc::ClockMode::Simulated);
  ASSERT_EQ(Files(dir_), std::set<std::string>{"000001.png"});
  Png png;
  ASSERT_TRUE(ReadPng(dir_ / "000001.png", png));
  EXPECT_TRUE(png.rgb == shown.rgb);
}

// A directory that cannot take a capture: the hook hears the path and the
// reason once, nothing is shown, and nothing in the way is touched.
TEST_F(Capture, ADirectoryThatCannotTakeItIsReportedOnce) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& dir);
    const char* capture;  // the capture directory, under dir_ ("" for dir_)
    const char* path;     // what the hook must hear, under dir_
    int error;
  };
  const Case cases[] = {
      {"a regular file", [](const fs::path& d) { Spit(d, "not a directory"); }, "", "", ENOTDIR},
      {"under a regular file", [](const fs::path& d) { Spit(d, "not a directory"); }, "/sub", "/sub",
       ENOTDIR},
      {"earlier captures",
       [](const fs::path& d) {
         fs::create_directories(d);
         Spit(d / "0000002.png", "earlier");
         Spit(d / "000001.png", "earlier");
       },
       "", "/000001.png", EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    c.plant(dir_);
    heard = {};
    vpc::SetDisplay(vpc::Display::Capture, dir_.string() + c.capture);
    EXPECT_EQ(vpc::GetDisplay(), vpc::Display::None);
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(heard.path, dir_.string() + c.path);
    EXPECT_EQ(heard.error, c.error) << std::strerror(heard.error);
    ShowPixel(9);
    vpc::Idle();
    EXPECT_EQ(heard.calls, 1);
  }
  EXPECT_EQ(Slurp(dir_ / "000001.png"), "earlier") << "an earlier capture is kept";
}

// Out of file descriptors when a picture is due: the hook hears the
// picture's name and EMFILE, the capture stops (no later picture, no second
// report) and nothing half made is left.
TEST_F(Capture, AFailedWriteStopsTheCaptureWithItsReason) {
  vpc::SetDisplay(vpc::Display::Capture, dir_.string());
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Capture);
  ShowPixel(3);
  vpc::Idle();
  ASSERT_EQ(Files(dir_), std::set<std::string>{"000001.png"});

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  std::vector<int> held;
  int top = dup(0);
  ASSERT_GE(top, 0);
  held.push_back(top);
  rlimit low = old;
  low.rlim_cur = rlim_t(top + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
  ShowPixel(4);
  vpc::Idle();
  for (int fd : held) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);

  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.path, (dir_ / "000002.png").string());
  EXPECT_EQ(heard.error, EMFILE) << std::strerror(heard.error);
  EXPECT_EQ(vpc::GetDisplay(), vpc::Display::None);
  ShowPixel(5);
  vpc::Idle();
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(Files(dir_), std::set<std::string>{"000001.png"});
}

// Links planted in DIR after the capture started, under the picture's final
// name and under the temporary name it tries first: neither is followed (a
// dangling one would otherwise create its target), the final one is
// replaced by the picture.
TEST_F(Capture, PlantedLinksAreReplacedNeverFollowed) {
  const fs::path outside = fs::temp_directory_path() / ("vga_capture_target_" + std::to_string(getpid()));
  fs::remove_all(outside);
  fs::create_directories(outside);
  Spit(outside / "kept", "the link's target");
  vpc::SetDisplay(vpc::Display::Capture, dir_.string());
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Capture);
  fs::create_symlink(outside / "kept", dir_ / "000001.png");
  fs::create_symlink(outside / "made", dir_ / "000002.png");
  const std::string temp = ".000001.png." + std::to_string(getpid()) + ".0";
  fs::create_symlink(outside / "kept", dir_ / temp);

  vpc::Picture shown[2];
  for (int i = 0; i < 2; ++i) {
    ShowPixel(uint8_t(20 + i));
    vpc::ScanOut(shown[i]);
    vpc::Idle();
  }
  EXPECT_EQ(heard.calls, 0) << heard.path << ": " << std::strerror(heard.error);
  EXPECT_EQ(Slurp(outside / "kept"), "the link's target");
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "made"))) << "a dangling link was followed";
  for (int i = 0; i < 2; ++i) {
    const fs::path f = dir_ / (i == 0 ? "000001.png" : "000002.png");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f))) << f;
    Png png;
    ASSERT_TRUE(ReadPng(f, png)) << f;
    EXPECT_TRUE(png.rgb == shown[i].rgb) << f;
  }
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / temp))) << "someone else's name is left alone";
  fs::remove_all(outside);
}

// With replace_captures the earlier captures go before the first picture,
// and only they: exactly the names a capture writes (six digits from 000001,
// .png).  A user's other files stay, however close their names come (a
// date, a longer number, 000000.png, a hidden backup or a temporary name a
// killed run left, a folder), and a link among the captures is removed, not
// followed.
TEST(CaptureReplace, EarlierCapturesGoAndNothingElse) {
  const fs::path dir = fs::temp_directory_path() / ("vga_replace_" + std::to_string(getpid()));
  const fs::path outside = dir.string() + ".target";
  fs::remove_all(dir);
  fs::create_directories(dir);
  Spit(outside, "the link's target");
  for (const char* name : {"000001.png", "000002.png", "999999.png"}) Spit(dir / name, "earlier");
  fs::create_symlink(outside, dir / "000004.png");
  const std::set<std::string> others = {"00001.png",        "000001.png.bak",  "notes.txt",
                                        ".000001.png",      "x000001.png",     "000000.png",
                                        "20231225.png",     "1234567.png",     "1234567890123.png",
                                        ".000001.png.orig", ".000003.png.77.0"};
  for (const std::string& name : others) Spit(dir / name, "the user's");
  fs::create_directories(dir / "sub");
  Spit(dir / "sub" / "000001.png", "the user's");

  vpc::Settings s = vpc::EnvironmentSettings();
  s.display = vpc::Display::Capture;
  s.capture_dir = dir.string();
  s.clock = vpc::ClockMode::Simulated;
  s.replace_captures = true;
  if (!vpc::Configure(s)) GTEST_SKIP() << "the machine is on already: this test needs a process of its own";
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Capture);
  std::set<std::string> want = others;
  want.insert("sub");
  EXPECT_EQ(Files(dir), want);
  EXPECT_EQ(Slurp(dir / "sub" / "000001.png"), "the user's");
  ShowPixel(1);
  vpc::Idle();
  want.insert("000001.png");
  EXPECT_EQ(Files(dir), want);
  for (const std::string& name : others) EXPECT_EQ(Slurp(dir / name), "the user's") << name;
  EXPECT_EQ(Slurp(outside), "the link's target");
  vpc::SetDisplay(vpc::Display::None);
  fs::remove_all(dir);
  fs::remove(outside);
}

TEST_F(Capture, RetracesComeSeventyTimesASecond) {
  uint64_t before = vpc::Retraces();
  vpc::Advance(vpc::kPitHz);
  EXPECT_EQ(vpc::Retraces() - before, 70u);
}

}  // namespace
