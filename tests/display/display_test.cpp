// The pages and both presentations on the virtual VGA.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/TwkUnit.h"
#include "engine/Brenmoor.h"
#include "platform/rtl/graph.h"
#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"

namespace {

using namespace TwkUnit;

// The sequencer's index port: a 16-bit write here puts the register number in the low byte and its
// value in the high byte.
constexpr uint16_t kSeqIndex = 0x3C4;

// Each test starts from a reset machine with no host display, a simulated clock and no pages held.
// The pages are globals of TwkUnit, so they are released both before and after a test.
class Display : public ::testing::Test {
 protected:
  void SetUp() override {
    vpc::SetDisplay(vpc::Display::None);
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::Reset();
    ReleasePages();
  }
  void TearDown() override { ReleasePages(); }

  // Every page byte different from its neighbours' planes and offsets.
  static void Fill(uint8_t* page, uint32_t salt) {
    // Neighbouring bytes differ by 7, bytes one plane offset apart by 28 and bytes one line apart
    // by 195 (mod 256), so a shifted copy shows up. The salt tells the two pages apart.
    for (uint32_t n = 0; n < kPageSize; ++n) page[n] = uint8_t(n * 7 + n / 320 * 3 + salt);
  }
  // A palette whose 256 entries are all different colours.
  static std::vector<uint8_t> Palette() {
    // Components stay within the DAC's 6 bits. Entry 70 is (6, 20, 57): red and blue follow the
    // low six bits, and green, in steps of 20, separates the four groups of 64.
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 256; ++i) {
      pal[3 * i] = uint8_t(i & 63);
      pal[3 * i + 1] = uint8_t((i >> 6) * 20);
      pal[3 * i + 2] = uint8_t(63 - (i & 63));
    }
    return pal;
  }
  // Widens 6 bits to 8 by repeating the top two bits at the bottom, so that 63 becomes 255 and 20
  // becomes 81.
  static uint8_t Expand(uint8_t v) { return uint8_t((v << 2) | (v >> 4)); }
  // The scan-out shows `lines` picture lines taken from the pages.
  static ::testing::AssertionResult ShowsPages(int lines, const std::vector<uint8_t>& pal) {
    vpc::Picture pic;
    vpc::ScanOut(pic);
    if (pic.width != 320 || pic.height != lines)
      return ::testing::AssertionFailure() << "scan-out is " << pic.width << "x" << pic.height;
    for (int y = 0; y < lines; ++y)
      for (int x = 0; x < 320; ++x) {
        const uint8_t* page = y < 200 ? s21seg : s22seg;
        const uint8_t idx = page[(y % 200) * 320 + x];
        for (int k = 0; k < 3; ++k) {
          const uint8_t got = pic.rgb[(size_t(y) * 320 + x) * 3 + k];
          if (got != Expand(pal[3 * idx + k]))
            return ::testing::AssertionFailure()
                   << "line " << y << " column " << x << " component " << k << ": " << int(got) << " want "
                   << int(Expand(pal[3 * idx + k]));
        }
      }
    return ::testing::AssertionSuccess();
  }
  // Map-mask values written to the sequencer, in order.
  static std::vector<uint16_t> MaskWrites(const std::vector<vpc::Event>& log) {
    std::vector<uint16_t> out;
    // Register 2 is the map mask. The whole word is kept, with the mask in its high byte: 0x0102
    // selects plane 0 alone, 0x0F02 all four.
    for (const auto& e : log)
      if (e.kind == vpc::Ev::Out16 && e.a == kSeqIndex && (e.b & 0xFF) == 0x02) out.push_back(uint16_t(e.b));
    return out;
  }
};

TEST_F(Display, TweakedCopyPutsEveryPageByteInItsPlane) {
  ASSERT_EQ(InitTweak(), 0);
  ASSERT_NE(s21seg, nullptr);
  ASSERT_NE(s22seg, nullptr);
  Fill(s21seg, 1);
  Fill(s22seg, 101);
  // Mark the plane memory past the picture: the copy must leave it.
  vpc::Out16(kSeqIndex, 0x0F02);
  // With all four planes selected, one fill marks the same offsets in each. The two pages take
  // 32000 bytes per plane, so the marks start right after them.
  vpc::VideoFill(32000, 0xA5, 65536 - 32000);
  vpc::Out16(kSeqIndex, 0x0102);

  // Logging starts after the setup writes, which would otherwise be counted among the copy's mask
  // writes.
  vpc::LogEnable(true);
  TwkCopyPage2();
  const std::vector<vpc::Event> log = vpc::LogTake();

  for (uint32_t n = 0; n < kPageSize; ++n) {
    // Four neighbouring pixels lie in four planes at one offset: byte 321 is in plane 1 at offset
    // 80. Page 2 follows page 1 at 16000, a quarter of its 64000 bytes.
    ASSERT_EQ(vpc::PlaneByte(n % 4, n / 4), s21seg[n]) << "page 1 byte " << n;
    ASSERT_EQ(vpc::PlaneByte(n % 4, 16000 + n / 4), s22seg[n]) << "page 2 byte " << n;
  }
  for (unsigned p = 0; p < 4; ++p)
    for (uint32_t o = 32000; o < 65536; ++o)
      ASSERT_EQ(vpc::PlaneByte(p, o), 0xA5) << "plane " << p << " offset " << o;

  const std::vector<uint16_t> masks = MaskWrites(log);
  ASSERT_EQ(masks.size(), 2u * 321) << "321 map-mask writes per page";
  EXPECT_EQ(masks.front(), 0x0102);
  // Index 320 is the last of page 1's 321 writes; page 2's begin at 321.
  EXPECT_EQ(masks[320], 0x0102) << "page 1 ends on plane 0";
  EXPECT_EQ(masks.back(), 0x0102) << "page 2 ends on plane 0";
  for (const auto& e : log) {
    if (e.kind != vpc::Ev::VideoWrite) continue;
    EXPECT_TRUE(e.a == 1 || e.a == 2 || e.a == 4 || e.a == 8) << "one plane per write, mask " << e.a;
    // Offset plus length is the end of the write, so this catches a run that starts inside the
    // picture and crosses its end.
    EXPECT_LE(e.b + e.c, 32000u) << "write at " << e.b;
  }
}

TEST_F(Display, ScanOutOfA400LinePictureIsThePicture) {
  const std::vector<uint8_t> pal = Palette();
  ASSERT_EQ(InitTweak(), 0);
  vpc::BiosSetDacBlock(0, 256, pal.data());
  Fill(s21seg, 9);
  Fill(s22seg, 77);
  TwkCopyPage2();
  EXPECT_TRUE(ShowsPages(400, pal));
}

TEST_F(Display, TweakedStartIsBlackOnPlaneZero) {
  ASSERT_EQ(InitTweak(), 0);
  // Dirty the planes first, so that the clear and copy must do the work.
  vpc::Out16(kSeqIndex, 0x0F02);
  vpc::VideoFill(0, 0x77, 32000);
  Fill(s21seg, 3);
  Fill(s22seg, 4);
  vpc::LogEnable(true);
  // The clear is checked in the pages and the copy in the planes, so both the page patterns and
  // the 0x77 fill have to be gone afterwards.
  TwkClearPage2();
  TwkCopyPage2();
  const std::vector<uint16_t> masks = MaskWrites(vpc::LogTake());
  for (uint32_t n = 0; n < kPageSize; ++n) {
    ASSERT_EQ(s21seg[n], 0);
    ASSERT_EQ(s22seg[n], 0);
  }
  for (unsigned p = 0; p < 4; ++p)
    for (uint32_t o = 0; o < 32000; ++o)
      ASSERT_EQ(vpc::PlaneByte(p, o), 0) << "plane " << p << " offset " << o;
  ASSERT_FALSE(masks.empty());
  EXPECT_EQ(masks.back(), 0x0102);
}

// Each page is asked for before it is taken; when one cannot be had nothing
// stays allocated.
TEST_F(Display, InitTweakTestsMemoryBeforeEachPage) {
  // Two pages need 128000 bytes. With 127999 the first page fits but leaves 63999, one too few for
  // the second, so the first has to be given back; with 63999 even the first is refused.
  const struct {
    size_t free;
    uint8_t code;
  } cases[] = {{200000, 0},
               {128000, 0},
               {127999, Brenmoor::fe_NotEnoughMemory},
               {64000, Brenmoor::fe_NotEnoughMemory},
               {63999, Brenmoor::fe_NotEnoughMemory},
               {0, Brenmoor::fe_NotEnoughMemory}};
  for (const auto& c : cases) {
    ReleasePages();
    vpc::SetMemoryFree(c.free);
    // Taken after the limit is set, so the differences below count only what InitTweak itself took
    // or kept.
    const int32_t before = rtl::MemAvail();
    EXPECT_EQ(InitTweak(), c.code) << c.free;
    if (c.code == 0) {
      EXPECT_NE(screen21, nullptr) << c.free;
      EXPECT_NE(screen22, nullptr) << c.free;
      EXPECT_EQ(rtl::MemAvail(), before - 2 * int32_t(kPageSize)) << c.free;
    } else {
      EXPECT_EQ(screen21, nullptr) << c.free;
      EXPECT_EQ(screen22, nullptr) << c.free;
      EXPECT_EQ(s21seg, nullptr) << c.free;
      EXPECT_EQ(rtl::MemAvail(), before) << c.free;
    }
  }
  ReleasePages();
  vpc::SetMemoryFree(vpc::kDefaultMemory);
}

// A second start takes fresh pages without losing the first pair.
TEST_F(Display, InitTweakAgainReleasesTheEarlierPages) {
  ASSERT_EQ(InitTweak(), 0);
  const int32_t after1 = rtl::MemAvail();
  ASSERT_EQ(InitTweak(), 0);
  // Equal free memory means the second start returned as much as it took; a lost pair would leave
  // 128000 bytes less.
  EXPECT_EQ(rtl::MemAvail(), after1);
  ReleasePages();
  EXPECT_EQ(rtl::MemAvail(), after1 + 2 * int32_t(kPageSize));
}

int16_t ClaimsTheDisplay() { return 0; }

// A driver that detects first but has no image: the kernel fails to switch,
// and InitTweak says so without taking pages.
TEST_F(Display, FailedModeSwitchIsReportedAndTakesNothing) {
  rtl::InstallUserDriver("NOSUCHDR", ClaimsTheDisplay);
  const int32_t before = rtl::MemAvail();
  EXPECT_EQ(InitTweak(), Brenmoor::fe_WrongResolution);
  EXPECT_EQ(screen21, nullptr);
  EXPECT_EQ(screen22, nullptr);
  EXPECT_EQ(rtl::MemAvail(), before);
}

TEST_F(Display, McgaPageCopyIsOneWholePageMove) {
  const std::vector<uint8_t> pal = Palette();
  GoMCGA();
  EXPECT_EQ(vpc::BiosGetMode(), 0x13);
  vpc::BiosSetDacBlock(0, 256, pal.data());
  // This test takes its single page itself and sets both the pointer and its byte view, which the
  // clear and Fill work through. TearDown releases it.
  screen21 = static_cast<VirScreenPtr>(rtl::GetMem(kPageSize));
  s21seg = reinterpret_cast<uint8_t*>(screen21);
  Fill(s21seg, 5);
  ClearMCGAPage2();
  for (uint32_t n = 0; n < kPageSize; ++n) ASSERT_EQ(s21seg[n], 0) << n;
  // The clear has just zeroed the page, so it needs its pattern again before the copy can prove
  // anything.
  Fill(s21seg, 5);

  vpc::LogEnable(true);
  CopyPage2_386(s21seg, vpc::kSegA000);
  const std::vector<vpc::Event> log = vpc::LogTake();
  std::vector<vpc::Event> writes;
  for (const auto& e : log)
    if (e.kind == vpc::Ev::VideoWrite) writes.push_back(e);
  // A copy split into several moves would give the right picture too, so the log is checked for
  // one write of a full page at offset 0.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].b, 0u);
  EXPECT_EQ(writes[0].c, kPageSize);
  EXPECT_TRUE(ShowsPages(200, pal));
}

TEST_F(Display, ReleasingTwiceReleasesNothingTwice) {
  ASSERT_EQ(InitTweak(), 0);
  // Free memory while both pages are held. The two releases together must add exactly two pages to
  // it; a page counted twice would make the sum too large.
  const int32_t inUse = rtl::MemAvail();
  ReleasePages();
  ReleasePages();
  EXPECT_EQ(rtl::MemAvail(), inUse + 2 * int32_t(kPageSize));
  EXPECT_EQ(screen21, nullptr);
  EXPECT_EQ(s22seg, nullptr);
}

}  // namespace
