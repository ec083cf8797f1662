// The capture frontend and the choice of frontend.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/graph.h"
#include "platform/vpc/vpc.h"
#include "tests/vga/vga_util.h"

namespace {

namespace fs = std::filesystem;

// Drives the simulated VGA machine through mode, pixel and palette changes and checks the PNG
// files that the capture display leaves in a temporary directory. The fixture resets the machine
// onto a simulated clock, so a test lets retraces pass by calling vpc::Advance. The main test
// compares the directory's names after each step and decodes a new file to match its bytes against
// vpc::ScanOut. The others check that a frontend that fails to start ends as Display::None, and
// how many retraces one simulated second holds.
struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

bool ReadPng(const fs::path& path, Png& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  // libpng reports errors by jumping back here, so a damaged file falls through to the cleanup
  // with ok still false; out may then be partly filled.
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_info(png, info);
    // No conversions are requested from libpng, so other formats are refused: the buffer relies on
    // exactly three bytes per pixel.
    if (png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB) {
      out.width = static_cast<int>(png_get_image_width(png, info));
      out.height = static_cast<int>(png_get_image_height(png, info));
      out.rgb.resize(size_t(out.width) * out.height * 3);
      for (int y = 0; y < out.height; ++y) png_read_row(png, &out.rgb[size_t(y) * out.width * 3], nullptr);
      ok = true;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return ok;
}

// Throws if dir does not exist, so the capture must have created it even before its first picture.
std::set<std::string> Files(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

int16_t DetectTweak() {
  rtl::RegisterBGIdriver(rtl::TWEAK);
  return 0;
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::Reset();
    // The process id keeps tests running side by side apart; clearing leftovers matters because
    // file names are compared exactly.
    dir_ = fs::temp_directory_path() / ("vga_capture_" + std::to_string(getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // Stop the capture before deleting the directory it writes to.
    vpc::SetDisplay(vpc::Display::None);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(Capture, WritesANumberedPngOnlyWhenThePictureChanges) {
  vpc::SetDisplay(vpc::Display::Capture, dir_.string());
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Capture);

  // Each step changes the machine (or not), lets retraces pass, and says
  // which file, if any, the step must have added.
  struct Step {
    const char* what;
    void (*act)();
    const char* file;  // nullptr: no new file
  };
  // Static because lambdas that become plain function pointers cannot capture locals. The 15
  // stored by one step is still there for the step that writes the same pixel again.
  static uint8_t pixel;
  const Step steps[] = {
      {"text mode has no picture", [] {}, nullptr},
      {"mode 13h: black", [] { vpc::BiosSetMode(0x13); }, "000001.png"},
      {"nothing changed", [] {}, nullptr},
      {"a pixel", [] { pixel = 15; vpc::VideoWrite(320 * 10 + 5, &pixel, 1); }, "000002.png"},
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
         rtl::GraphInit();
         rtl::InstallUserDriver("Twk256", &DetectTweak);
         int16_t d = rtl::Detect, m = 0;
         rtl::InitGraph(d, m, "");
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
    // Three retraces, yet at most one new file: an unchanged picture must not be written twice.
    vpc::Advance(3 * vgatest::RETRACE_CLOCKS);
    auto files = Files(dir_);
    // Exact equality catches surplus files as well as missing ones.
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
  // Byte (399 * 320 + 318) * 3 = 383994 of 384000 is the red of the second-last pixel.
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
    // Start from a running capture, so that None must result from the failed switch.
    vpc::SetDisplay(vpc::Display::Capture, dir_.string());
    ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Capture);
    vpc::SetDisplay(c.d, c.dir);
    EXPECT_EQ(vpc::GetDisplay(), vpc::Display::None);
    // This change would add a file if the earlier capture were still running.
    vpc::BiosSetMode(0x13);
    vpc::Advance(2 * vgatest::RETRACE_CLOCKS);
  }
  EXPECT_TRUE(Files(dir_).empty()) << "the capture was stopped before any change";
}

TEST_F(Capture, RetracesComeSeventyTimesASecond) {
  uint64_t before = vpc::Retraces();
  // PIT_HZ clocks make one simulated second.
  vpc::Advance(vpc::PIT_HZ);
  EXPECT_EQ(vpc::Retraces() - before, 70u);
}

}  // namespace
