// The graphics kernel and the tweak driver: detection, registered and file
// drivers, refused images, and the 400-line layout the mode set leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/rtl/graph.h"
#include "platform/vpc/vpc.h"
#include "tests/platform/vpc/vga_util.h"

namespace {

using vgatest::Expand;
using vgatest::Pattern;

// Puts an emulated VGA into 256-colour modes through the graphics kernel and checks what the
// scan-out shows. Most tests go through Switch, which installs Detect under a driver name and
// calls InitGraph; the kernel calls Detect, which may register the tweak image and returns the
// mode number to set. The globals here steer that callback, since a plain function pointer carries
// no context, and SetUp restores them before each test. Reading GraphResult also clears it, so a
// status has to be fetched once and compared.
int16_t detect_result = 0;
bool detect_registers = true;
int detect_calls = 0;

int16_t Detect() {
  ++detect_calls;
  // With detect_registers off, the driver is detected but no image is registered, which sends the
  // kernel to the driver file.
  if (detect_registers) rtl::RegisterBGIdriver(rtl::TWEAK);
  return detect_result;
}

// A negative result means "not detected"; zero and up is a mode number.
int16_t DetectNothing() { return -1; }

class Graph : public ::testing::Test {
 protected:
  void SetUp() override {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::Reset();
    rtl::GraphInit();
    detect_result = 0;
    detect_registers = true;
    detect_calls = 0;
    // The process id in the name keeps test processes that run side by side out of each other's
    // directory.
    dir_ = std::filesystem::temp_directory_path() / ("vga_graph_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Installs the driver as the display does and switches; returns the status.
  int16_t Switch(const char* name = "Twk256", const char* path = "") {
    rtl::InstallUserDriver(name, &Detect);
    // rtl::Detect is the kernel's request to detect, not the callback above. Both are variables
    // because InitGraph takes them by reference and writes the chosen mode back.
    int16_t driver = rtl::Detect, mode = 0;
    rtl::InitGraph(driver, mode, path);
    return rtl::GraphResult();
  }

  // Returns void because the ASSERT macros need that; a failed one leaves only this helper, not
  // the calling test.
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen((dir_ / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }

  std::filesystem::path dir_;
};

std::vector<uint8_t> TweakCopy() { return std::vector<uint8_t>(rtl::TWEAK, rtl::TWEAK + rtl::TWEAK_size); }

// Makes a deliberately damaged image pass the checksum again, so that another check has to refuse
// it. The length is read low byte first from offsets 5 and 6, and two running sums modulo 255 over
// all but the last two bytes go into those two. The stated length must be at least 2 and lie
// within the vector.
void Reseal(std::vector<uint8_t>& img) {
  size_t len = img[5] | img[6] << 8;
  unsigned s1 = 0, s2 = 0;
  for (size_t i = 0; i + 2 < len; ++i) {
    s1 = (s1 + img[i]) % 255;
    s2 = (s2 + s1) % 255;
  }
  img[len - 2] = static_cast<uint8_t>(s1);
  img[len - 1] = static_cast<uint8_t>(s2);
}

TEST_F(Graph, RegisteredTweakDriverGivesOkAndThe400LineLayout) {
  ASSERT_EQ(Switch(), rtl::grOk);
  EXPECT_EQ(detect_calls, 1);
  EXPECT_EQ(vpc::BiosGetMode(), 0x13) << "the BIOS still records the mode it set";
  auto pal = vgatest::TestPalette();
  vpc::BiosSetDacBlock(0, 256, pal.data());
  vgatest::WritePlanar(400);
  vpc::Picture pic;
  vpc::ScanOut(pic);
  ASSERT_EQ(pic.width, 320);
  ASSERT_EQ(pic.height, 400);
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 320; ++x) {
      // Three bytes a pixel, 320 pixels a row: the last pixel, y 399 and x 319, starts at byte
      // 383997 of 384000.
      const uint8_t* px = &pic.rgb[(size_t(y) * 320 + x) * 3];
      uint8_t idx = Pattern(y, x);
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(px[c], Expand(pal[idx * 3 + c])) << "y " << y << " x " << x;
      }
    }
  }
}

TEST_F(Graph, ModeSetStartsFromMode13AndProgramsThePortsInOrder) {
  vpc::LogEnable(true);
  ASSERT_EQ(Switch(), rtl::grOk);
  auto log = vpc::LogTake();
  ASSERT_FALSE(log.empty());
  // The log's size stands for "not found". The first mode set is kept but the last match of each
  // port write, so the order checks compare the earliest set with the latest writes.
  size_t set13 = log.size(), unchain = log.size(), mss = log.size();
  for (size_t i = 0; i < log.size(); ++i) {
    const vpc::Event& e = log[i];
    if (e.kind == vpc::Ev::SetMode && e.a == 0x13) set13 = std::min(set13, i);
    // A 16-bit write to an index port carries the register in the low byte and the value in the
    // high one: 0x0604 puts 06 into register 4.
    if (e.kind == vpc::Ev::Out16 && e.a == 0x3C4 && e.b == 0x0604) unchain = i;
    if (e.kind == vpc::Ev::Out8 && e.a == 0x3D5 && e.b == 0x40) mss = i;
  }
  ASSERT_LT(set13, log.size());
  EXPECT_LT(set13, unchain) << "chain-4 goes off after the BIOS mode set";
  EXPECT_LT(set13, mss) << "the scan doubling goes off after the BIOS mode set";
  // A write that never came would still hold log.size() and pass the two order checks above, so
  // its presence is checked separately.
  EXPECT_LT(unchain, log.size());
  EXPECT_LT(mss, log.size());
}

TEST_F(Graph, InstalledNameMatchesTheImageWhateverItsCase) {
  const char* names[] = {"Twk256", "twk256", "TWK256", "tWk256"};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    rtl::GraphInit();
    EXPECT_EQ(Switch(n), rtl::grOk);
    vpc::Picture pic;
    vpc::ScanOut(pic);
    EXPECT_EQ(pic.height, 400);
  }
}

TEST_F(Graph, InstallingTheSameNameAgainKeepsOneEntry) {
  int16_t first = rtl::InstallUserDriver("Twk256", &Detect);
  ASSERT_GE(first, 1);
  // A program installs at every 400-line playback; the table must not fill.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(rtl::InstallUserDriver("Twk256", &Detect), first) << i;
    int16_t driver = rtl::Detect, mode = 0;
    // Detect registers the same image again in each round too, so repeated registration must not
    // run out of room either.
    rtl::InitGraph(driver, mode, "");
    ASSERT_EQ(rtl::GraphResult(), rtl::grOk) << i;
  }
}

TEST_F(Graph, WithoutARegisteredImageTheDriverFileIsLookedFor) {
  detect_registers = false;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;  // empty: no file
    int16_t want;
  };
  auto bad = TweakCopy();
  // Not resealed: one flipped bit changes the first sum by one, so the stored checksum no longer
  // fits.
  bad[20] ^= 0x01;
  const Case cases[] = {
      {"no file", {}, rtl::grFileNotFound},
      {"the tweak image as a file", TweakCopy(), rtl::grOk},
      {"a damaged file", bad, rtl::grInvalidDriver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rtl::GraphInit();
    // Clears the previous round's file; removing one that is not there is no error.
    std::filesystem::remove(dir_ / "TWK256.BGI");
    if (!c.file.empty()) WriteFile("TWK256.BGI", c.file);
    EXPECT_EQ(Switch("Twk256", dir_.c_str()), c.want);
  }
  // The empty path is the current directory, which holds no driver.
  rtl::GraphInit();
  EXPECT_EQ(Switch("Twk256", ""), rtl::grFileNotFound);
}

TEST_F(Graph, DetectionAndModeNumbers) {
  struct Case {
    const char* what;
    bool install;
    int16_t result;
    int16_t want;
    int height;  // of the scan-out afterwards; 0 when the mode did not change
  };
  const Case cases[] = {
      {"no user driver", false, 0, rtl::grNotDetected, 0},
      {"detect says no", true, -2, rtl::grNotDetected, 0},
      {"mode 0", true, 0, rtl::grOk, 400},
      {"mode 1", true, 1, rtl::grOk, 200},
      {"a mode the driver lacks", true, 2, rtl::grInvalidMode, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Blanks the machine so that height 0 proves no mode was set; otherwise the last case would
    // still show the 200 lines of mode 1.
    vpc::Reset();
    rtl::GraphInit();
    detect_result = c.result;
    // Installed in every case and always declining, so detection has to get past it to reach
    // Twk256.
    rtl::InstallUserDriver("Other", &DetectNothing);
    if (c.install) rtl::InstallUserDriver("Twk256", &Detect);
    int16_t driver = rtl::Detect, mode = 0;
    rtl::InitGraph(driver, mode, dir_.c_str());
    EXPECT_EQ(rtl::GraphResult(), c.want);
    EXPECT_EQ(rtl::GraphResult(), rtl::grOk) << "asking clears the status";
    vpc::Picture pic;
    vpc::ScanOut(pic);
    EXPECT_EQ(pic.height, c.height);
    if (c.want == rtl::grOk) {
      EXPECT_EQ(mode, c.result);
    }
  }
}

TEST_F(Graph, UnchainedDoubledModeShows200LinesOfThePlanarLayout) {
  detect_result = 1;
  ASSERT_EQ(Switch(), rtl::grOk);
  auto pal = vgatest::TestPalette();
  vpc::BiosSetDacBlock(0, 256, pal.data());
  vgatest::WritePlanar(200);
  vpc::Picture pic;
  vpc::ScanOut(pic);
  ASSERT_EQ(pic.height, 200);
  // Samples rows 0, 37, 74, 111, 148 and 185, and only the first colour component.
  for (int y = 0; y < 200; y += 37) {
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(pic.rgb[(size_t(y) * 320 + x) * 3], Expand(pal[Pattern(y, x) * 3])) << y << "," << x;
    }
  }
}

TEST_F(Graph, MalformedImagesAreRefused) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"magic",
       [](std::vector<uint8_t>& b) {
         // Resealed, as in most cases here, so that the checksum is not what refuses the image.
         b[0] = 'X';
         Reseal(b);
       }},
      {"version",
       [](std::vector<uint8_t>& b) {
         b[4] = 2;
         Reseal(b);
       }},
      {"checksum", [](std::vector<uint8_t>& b) { b[40] ^= 0x10; }},
      {"length too short for its modes",
       [](std::vector<uint8_t>& b) {
         // Reseal then works with the shorter length and puts the sums ten bytes earlier, over
         // mode data. Only the low byte is changed, so it must be at least 10.
         b[5] = static_cast<uint8_t>(b[5] - 10);
         Reseal(b);
       }},
      {"length beyond the largest image",
       [](std::vector<uint8_t>& b) {
         // States 65535 bytes. Reseal is left out because it would index by that length, beyond
         // what the vector holds.
         b[5] = 0xFF;
         b[6] = 0xFF;
       }},
      {"lower-case name",
       [](std::vector<uint8_t>& b) {
         b[8] = 't';
         Reseal(b);
       }},
      {"no modes",
       [](std::vector<uint8_t>& b) {
         b[14] = 0;
         Reseal(b);
       }},
      {"more modes than it holds",
       [](std::vector<uint8_t>& b) {
         b[14] = 3;
         Reseal(b);
       }},
      {"a port off the VGA",
       [](std::vector<uint8_t>& b) {
         // The first write of mode 0 follows its count at offset 39: two port bytes at 40 and 41,
         // then the width at 42.
         b[40] = 0x42;
         b[41] = 0x00;
         Reseal(b);
       }},
      {"a write three bytes wide",
       [](std::vector<uint8_t>& b) {
         b[42] = 3;
         Reseal(b);
       }},
      {"bytes after the last mode",
       [](std::vector<uint8_t>& b) {
         // The extra byte goes in before the two checksum bytes, and the length grows with it so
         // that the sums stay at the end.
         b.insert(b.end() - 2, 0x00);
         b[5] = static_cast<uint8_t>(b[5] + 1);
         Reseal(b);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rtl::GraphInit();
    auto img = TweakCopy();
    // The damage functions use fixed offsets; these two checks stop the test if the image layout
    // moves.
    ASSERT_EQ(img[14], 2) << "the mode count sits at offset 14";
    ASSERT_EQ(img[39], 8) << "mode 0's write count sits at offset 39";
    c.damage(img);
    img.resize(4096, 0);  // the kernel may read up to the stated length
    EXPECT_EQ(rtl::RegisterBGIdriver(img.data()), rtl::grInvalidDriver);
    EXPECT_EQ(rtl::GraphResult(), rtl::grInvalidDriver);
    // With only that image to go by, the mode set fails on the missing file.
    rtl::InstallUserDriver("Twk256", []() -> int16_t { return 0; });
    int16_t driver = rtl::Detect, mode = 0;
    rtl::InitGraph(driver, mode, dir_.c_str());
    EXPECT_EQ(rtl::GraphResult(), rtl::grFileNotFound);
  }
  // The undamaged copy is accepted, which shows that the refusals come from the damage.
  auto good = TweakCopy();
  EXPECT_GE(rtl::RegisterBGIdriver(good.data()), 1);
}

TEST_F(Graph, GraphInitTouchesNoHardware) {
  vpc::BiosSetMode(0x13);
  // Logging starts after the mode set above, so only what GraphInit does could appear in the log.
  vpc::LogEnable(true);
  rtl::GraphInit();
  EXPECT_TRUE(vpc::LogTake().empty());
  EXPECT_EQ(vpc::BiosGetMode(), 0x13);
}

}  // namespace
