// The VGA and its BIOS: planes and the map mask, the mode sets, the DAC and
// the scan-out of chained memory.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/vpc/vpc.h"
#include "tests/platform/vpc/vga_util.h"

namespace {

using vgatest::Expand;

// Drives the emulated VGA through its ports, BIOS calls and video memory writes, then checks the
// result in the planes, the DAC, the scanned-out picture, the port reads or the event log. The
// card is one global state shared by the tests, so the fixture selects the simulated clock and
// resets the machine before each one. A test sets mode 13h first, which clears the planes and
// restores chained memory; Unchain and a map mask come after it, since a later mode set would undo
// both. The last tests repeat writes inside a hold and compare them with the same writes made
// without one.
class Vga : public ::testing::Test {
 protected:
  void SetUp() override {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::Reset();
  }
};

// A word written to 3C4h puts its low byte in the index and its high byte in the data register.
// This sets sequencer register 04h to 06h, in which the chain-4 bit (08h) is clear. The map mask
// is another register and keeps its value.
void Unchain() { vpc::Out16(0x3C4, 0x0604); }

TEST_F(Vga, MapMaskSendsAWriteToTheEnabledPlanesOnly) {
  struct Case {
    uint8_t mask;
    std::array<bool, 4> planes;
  };
  // The single-bit masks tie each bit to its plane, and mask 00h must let nothing through at all.
  const Case cases[] = {
      {0x01, {true, false, false, false}},  {0x02, {false, true, false, false}},
      {0x04, {false, false, true, false}},  {0x08, {false, false, false, true}},
      {0x05, {true, false, true, false}},   {0x0F, {true, true, true, true}},
      {0x00, {false, false, false, false}},
  };
  const uint8_t data[] = {0x11, 0x22, 0x33, 0x44, 0x55};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << int(c.mask));
    // The mode set in each round clears what the round before stored, so a plane the mask shuts
    // out must read 0.
    vpc::BiosSetMode(0x13);
    Unchain();
    // The index of the map mask, 02h, goes in the low byte and the mask in the high one: mask 05h
    // is sent as 0502h, which enables planes 0 and 2.
    vpc::Out16(0x3C4, static_cast<uint16_t>(c.mask << 8 | 0x02));
    vpc::VideoWrite(1000, data, 5);
    vpc::VideoFill(2000, 0xAB, 3);
    for (unsigned p = 0; p < 4; ++p) {
      for (uint32_t k = 0; k < 5; ++k) {
        // In unchained memory one offset addresses the same byte in all four planes, so each
        // enabled plane gets the whole run of data, not a quarter of it.
        EXPECT_EQ(vpc::PlaneByte(p, 1000 + k), c.planes[p] ? data[k] : 0) << "plane " << p;
      }
      for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(vpc::PlaneByte(p, 2000 + k), c.planes[p] ? 0xAB : 0) << "plane " << p;
      }
      // Neighbours are untouched.
      EXPECT_EQ(vpc::PlaneByte(p, 999), 0);
      EXPECT_EQ(vpc::PlaneByte(p, 1005), 0);
    }
  }
}

TEST_F(Vga, MapMaskAsTwoByteWritesEqualsOneWordWrite) {
  vpc::BiosSetMode(0x13);
  Unchain();
  vpc::Out8(0x3C4, 0x02);
  vpc::Out8(0x3C5, 0x04);
  const uint8_t b = 0x5A;
  vpc::VideoWrite(7, &b, 1);
  EXPECT_EQ(vpc::PlaneByte(2, 7), 0x5A);
  EXPECT_EQ(vpc::PlaneByte(0, 7), 0);
  // The index is selected again so that the data port reads back the map mask.
  vpc::Out8(0x3C4, 0x02);
  EXPECT_EQ(vpc::In8(0x3C5), 0x04);
}

// The unchained stride-4 store blends by lanes worked out when the map mask
// is written: they must follow every way the register gets its value.
TEST_F(Vga, StridedWriteFollowsTheMapMaskHoweverItWasSet) {
  struct Case {
    const char* how;
    void (*set)();
    uint8_t planes;
  };
  // Only the low four bits of the mask count: F102h sends F1h, which leaves just plane 0 enabled.
  const Case cases[] = {
      {"word out", [] { vpc::Out16(0x3C4, 0x0A02); }, 0x0A},
      {"index, then data",
       [] {
         vpc::Out8(0x3C4, 0x02);
         vpc::Out8(0x3C5, 0x05);
       },
       0x05},
      {"high bits ignored", [] { vpc::Out16(0x3C4, 0xF102); }, 0x01},
      {"data to another register",
       [] {
         vpc::Out16(0x3C4, 0x0402);
         // This writes 0Fh to register 03h. The map mask must stay at the 04h set just before,
         // though the data passed through the same port.
         vpc::Out16(0x3C4, 0x0F03);
       },
       0x04},
      {"mode set after a mask",
       [] {
         // The mode set must replace this mask of 01h with its own 0Fh. Unchain then writes
         // register 04h only, so all four planes are expected.
         vpc::Out16(0x3C4, 0x0102);
         vpc::BiosSetMode(0x13);
         Unchain();
       },
       0x0F},
  };
  uint8_t src[8 * 4];
  for (size_t i = 0; i < sizeof src; ++i) src[i] = static_cast<uint8_t>(0x40 + i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    vpc::BiosSetMode(0x13);
    Unchain();
    // The setter runs after the mode set and Unchain, which would otherwise overwrite the mask
    // under test.
    c.set();
    vpc::VideoWrite(300, src, 8, 4);
    for (unsigned p = 0; p < 4; ++p) {
      for (uint32_t k = 0; k < 8; ++k) {
        // Each enabled plane receives the same source bytes, four apart: address 302 gets src[8],
        // which is 48h.
        EXPECT_EQ(vpc::PlaneByte(p, 300 + k), (c.planes >> p) & 1 ? src[k * 4] : 0)
            << "plane " << p << " k " << k;
      }
    }
  }
}

TEST_F(Vga, StridedWritePicksEverySourceByteAtItsStride) {
  struct Case {
    uint8_t mask;
    size_t stride;
    uint32_t offset;
    size_t count;
  };
  // Strides 2 and 3 are covered besides 4, and so are a single byte and an empty mask. The last
  // case ends exactly at the window's end: 65500 + 36 = 65536.
  const Case cases[] = {{0x08, 4, 16000, 200}, {0x01, 4, 0, 200},  {0x06, 4, 31800, 200}, {0x0F, 4, 5, 1},
                        {0x00, 4, 700, 50},    {0x02, 3, 100, 77}, {0x09, 2, 65500, 36}};
  std::vector<uint8_t> src(1000);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 5 + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << int(c.mask) << " stride " << c.stride);
    vpc::BiosSetMode(0x13);
    Unchain();
    // All planes are first filled with 99h, so a byte stored in the wrong plane or outside the
    // range shows up against a known background.
    vpc::Out16(0x3C4, 0x0F02);
    vpc::VideoFill(0, 0x99, 65536);
    vpc::Out16(0x3C4, static_cast<uint16_t>(c.mask << 8 | 0x02));
    // From the end of a copy of exactly the bytes read, so that a read past
    // the last one shows in the sanitizer build.
    std::vector<uint8_t> exact(src.begin() + 3, src.begin() + 3 + (c.count - 1) * c.stride + 1);
    // The copy begins at src[3] and holds (count - 1) * stride + 1 bytes: 200 bytes at stride 4
    // need 797, not 800. The expected byte for k is therefore src[3 + k * stride].
    vpc::VideoWrite(c.offset, exact.data(), c.count, c.stride);
    for (unsigned p = 0; p < 4; ++p) {
      bool on = c.mask & (1u << p);
      for (uint32_t k = 0; k < c.count; ++k) {
        ASSERT_EQ(vpc::PlaneByte(p, c.offset + k), on ? src[3 + k * c.stride] : 0x99)
            << "plane " << p << " k " << k;
      }
      // The neighbour checks are skipped where the range touches an end of the 65536 addresses, as
      // there is no byte beyond it.
      if (c.offset > 0) {
        EXPECT_EQ(vpc::PlaneByte(p, c.offset - 1), 0x99);
      }
      if (c.offset + c.count < 65536) {
        EXPECT_EQ(vpc::PlaneByte(p, uint32_t(c.offset + c.count)), 0x99);
      }
    }
  }
}

TEST_F(Vga, WritesStopAtTheEndOfTheWindow) {
  struct Case {
    bool chained;
    uint32_t offset;
  };
  // At 65530 only 6 of the 100 bytes fit in the window; at 70000 none do, and both calls must
  // leave memory alone.
  const Case cases[] = {{true, 65530}, {false, 65530}, {true, 70000}, {false, 70000}};
  std::vector<uint8_t> src(100, 0x77);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "chained " << c.chained << " offset " << c.offset);
    vpc::BiosSetMode(0x13);
    if (!c.chained) {
      Unchain();
      vpc::Out16(0x3C4, 0x0F02);
    }
    vpc::VideoWrite(c.offset, src.data(), src.size());
    // The fill covers the same range as the write, so the last byte in the window must hold 66h
    // and no longer 77h.
    vpc::VideoFill(c.offset, 0x66, 100);
    if (c.offset < 65536) {
      uint8_t want = 0x66;
      if (c.chained) {
        // In chained memory the low two bits of the offset choose the plane and the rest the
        // address: 65535 is plane 3, address 16383.
        EXPECT_EQ(vpc::PlaneByte(65535 & 3, 65535 >> 2), want);
      } else {
        for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(vpc::PlaneByte(p, 65535), want);
      }
    }
    // Nothing wrapped round to the start of memory.
    for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(vpc::PlaneByte(p, 0), 0);
  }
}

TEST_F(Vga, ChainedWriteLandsInPlaneOffsetModFourAtOffsetDivFour) {
  vpc::BiosSetMode(0x13);
  // The offsets cross plane, line and screen ends: 319 is plane 3, address 79, and 63999 is plane
  // 3, address 15999. The values written are all nonzero, so cleared memory cannot pass for a
  // store.
  const uint32_t offsets[] = {0, 1, 3, 4, 319, 320, 63999};
  for (uint32_t o : offsets) {
    uint8_t v = static_cast<uint8_t>(o * 13 + 1);
    vpc::VideoWrite(o, &v, 1);
    EXPECT_EQ(vpc::PlaneByte(o & 3, o >> 2), v) << o;
  }
}

TEST_F(Vga, Mode13ClearsMemoryAndLoadsTheDefaultPalette) {
  vpc::BiosSetMode(0x13);
  Unchain();
  // With chain 4 off and all planes enabled, the fill dirties all 65536 bytes of each plane,
  // including those the 64000-pixel picture does not show. The second mode set has to clear these
  // too.
  vpc::Out16(0x3C4, 0x0F02);
  vpc::VideoFill(0, 0xEE, 65536);
  std::vector<uint8_t> junk(768, 0x21);
  vpc::BiosSetDacBlock(0, 256, junk.data());

  vpc::BiosSetMode(0x13);
  EXPECT_EQ(vpc::BiosGetMode(), 0x13);
  for (unsigned p = 0; p < 4; ++p) {
    for (uint32_t a = 0; a < 65536; ++a) {
      ASSERT_EQ(vpc::PlaneByte(p, a), 0) << "plane " << p << " offset " << a;
    }
  }
  uint8_t dac[768];
  vpc::DacRead(dac);
  auto entry = [&](int i) { return std::make_tuple(dac[i * 3], dac[i * 3 + 1], dac[i * 3 + 2]); };
  using T = std::tuple<uint8_t, uint8_t, uint8_t>;
  // Components are six bits wide, so 63 is full intensity. Entry 6 is brown, with half the green
  // that the pattern of its neighbours would give.
  const std::pair<int, T> known[] = {
      {0, T{0, 0, 0}},     {1, T{0, 0, 42}},    {2, T{0, 42, 0}},   {4, T{42, 0, 0}},
      {6, T{42, 21, 0}},   {7, T{42, 42, 42}},  {8, T{21, 21, 21}}, {9, T{21, 21, 63}},
      {14, T{63, 63, 21}}, {15, T{63, 63, 63}}, {16, T{0, 0, 0}},   {31, T{63, 63, 63}},
      {32, T{0, 0, 63}},   {40, T{63, 0, 0}},   {48, T{0, 63, 0}},  {255, T{0, 0, 0}},
  };
  for (const auto& [i, want] : known) EXPECT_EQ(entry(i), want) << "entry " << i;
  // Entry 16 is black, and each gray after it must be strictly brighter than the one before, up to
  // 63 at entry 31.
  for (int i = 17; i < 32; ++i) {
    const auto& [r, g, b] = entry(i);
    EXPECT_TRUE(r == g && g == b) << "gray " << i;
    EXPECT_GT(r, std::get<0>(entry(i - 1))) << "grays rise, entry " << i;
  }
  // The set drops duplicates, so its size equals the 216 entries from 32 to 247 only if no two of
  // them share a colour.
  std::set<T> wheel;
  for (int i = 32; i < 248; ++i) wheel.insert(entry(i));
  EXPECT_EQ(wheel.size(), 216u) << "every colour of the wheel is its own";
  for (int i = 248; i < 256; ++i) EXPECT_EQ(entry(i), (T{0, 0, 0})) << "entry " << i;
}

TEST_F(Vga, TextModesShowNoPictureAndClearTheTextScreen) {
  const uint8_t modes[] = {0x03, 0x07};
  for (uint8_t m : modes) {
    vpc::BiosSetMode(0x13);
    vpc::TextWrite("hello", 5);
    vpc::BiosSetMode(m);
    EXPECT_EQ(vpc::BiosGetMode(), m);
    EXPECT_EQ(vpc::TextRow(0), "");
    vpc::Picture pic;
    // The width starts out wrong on purpose: ScanOut must set it to 0 in a text mode, not just
    // leave the picture as it came.
    pic.width = 9;
    vpc::ScanOut(pic);
    EXPECT_EQ(pic.width, 0);
    EXPECT_EQ(pic.height, 0);
    EXPECT_TRUE(pic.rgb.empty());
  }
}

TEST_F(Vga, ChainedScanOutIsTheLinearPictureInEightBitColour) {
  vpc::BiosSetMode(0x13);
  auto pal = vgatest::TestPalette();
  vpc::BiosSetDacBlock(0, 256, pal.data());
  std::vector<uint8_t> page(64000);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) page[y * 320 + x] = vgatest::Pattern(y, x);
  vpc::VideoWrite(0, page.data(), page.size());
  vpc::Picture pic;
  vpc::ScanOut(pic);
  ASSERT_EQ(pic.width, 320);
  ASSERT_EQ(pic.height, 200);
  ASSERT_EQ(pic.rgb.size(), 320u * 200 * 3);
  for (int i = 0; i < 64000; ++i) {
    const uint8_t* px = &pic.rgb[i * 3];
    for (int c = 0; c < 3; ++c) {
      // Worked through for pixel 340 (y 1, x 20): its index is 20 * 3 + 7 + 1 = 68, whose palette
      // entry is (4, 17, 59), and that widens to (16, 69, 239).
      ASSERT_EQ(px[c], Expand(pal[page[i] * 3 + c])) << "pixel " << i << " component " << c;
    }
  }
}

// Unchained memory is read by the CRTC's address mode: the counter (line *
// offset * 2 + column of four pixels) is the address in byte mode, times 4
// in double-word mode (mode 13h's own setting), and times 2 with bit 13 or
// 15 brought down to bit 0 in word mode.
TEST_F(Vga, UnchainedScanOutReadsByTheCrtcAddressMode) {
  struct Case {
    const char* mode;
    uint8_t underline, mode_control;  // CRTC 14h, 17h
    int y, x;
    uint32_t address;
  };
  // Lines are 80 counts apart. For y 102, x 129 the counter is 102 * 80 + 32 = 8192, which has bit
  // 13 set and bit 15 clear. Doubled it is 16384; bringing bit 15 down adds 0, and bringing bit 13
  // down adds 1, giving 16385. Bit 20h of register 17h picks between the two.
  const Case cases[] = {
      {"double word", 0x40, 0xA3, 0, 5, 4},
      {"double word", 0x40, 0xA3, 1, 0, 320},
      {"byte", 0x00, 0xE3, 0, 5, 1},
      {"byte", 0x00, 0xE3, 1, 0, 80},
      {"word", 0x00, 0xA3, 0, 5, 2},
      {"word", 0x00, 0xA3, 1, 0, 160},
      {"word, bit 15 down", 0x00, 0xA3, 102, 129, 16384},
      {"word, bit 13 down", 0x00, 0x83, 102, 129, 16385},
  };
  // Each address's bytes differ from those of every other address a case
  // could be read from by mistake.
  auto value = [](uint32_t a, unsigned p) { return uint8_t(a * 37 + p * 101 + (a >> 8) * 13); };
  std::vector<uint8_t> plane(65536);
  // The test palette gives each of the 256 indices its own colour, so the colour of a pixel tells
  // which byte was read.
  const auto pal = vgatest::TestPalette();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " y " << c.y << " x " << c.x);
    vpc::BiosSetMode(0x13);
    vpc::BiosSetDacBlock(0, 256, pal.data());
    Unchain();
    for (unsigned p = 0; p < 4; ++p) {
      for (uint32_t a = 0; a < plane.size(); ++a) plane[a] = value(a, p);
      // One plane is enabled at a time, because the same address must hold a different value in
      // each plane.
      vpc::Out16(0x3C4, static_cast<uint16_t>((1u << p) << 8 | 0x02));
      vpc::VideoWrite(0, plane.data(), plane.size());
    }
    // These registers are set after the mode set, which would put back its own double-word
    // addressing.
    vpc::Out16(0x3D4, static_cast<uint16_t>(c.underline << 8 | 0x14));
    vpc::Out16(0x3D4, static_cast<uint16_t>(c.mode_control << 8 | 0x17));
    vpc::Picture pic;
    vpc::ScanOut(pic);
    ASSERT_EQ(pic.width, 320);
    ASSERT_EQ(pic.height, 200);
    // The pixel's column within its group of four names the plane, whatever the address mode: x 5
    // and x 129 both come from plane 1.
    const uint8_t want = value(c.address, unsigned(c.x) % 4);
    const uint8_t* px = &pic.rgb[(size_t(c.y) * 320 + size_t(c.x)) * 3];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(px[k], Expand(pal[want * 3 + k])) << "component " << k;
  }
}

TEST_F(Vga, SixBitComponentsWidenToEightBits) {
  // The top two bits are repeated at the bottom, so 63 reaches 255 and not 252: 16 gives 64 + 1 =
  // 65 and 42 gives 168 + 2 = 170.
  const std::pair<uint8_t, uint8_t> cases[] = {{0, 0},    {1, 4},    {15, 60},  {16, 65},
                                               {32, 130}, {42, 170}, {62, 251}, {63, 255}};
  vpc::BiosSetMode(0x13);
  for (const auto& [v, want] : cases) {
    const uint8_t rgb[3] = {v, v, v};
    vpc::BiosSetDacBlock(9, 1, rgb);
    const uint8_t idx = 9;
    // Memory is still chained here, so offset 0 is the top left pixel, whose red component is
    // compared below.
    vpc::VideoWrite(0, &idx, 1);
    vpc::Picture pic;
    vpc::ScanOut(pic);
    EXPECT_EQ(pic.rgb[0], want) << int(v);
  }
}

TEST_F(Vga, DacBlockKeepsTheLowSixBitsAndTouchesOnlyItsRegisters) {
  vpc::BiosSetMode(0x13);
  uint8_t before[768];
  vpc::DacRead(before);
  const uint8_t rgb[] = {0xFF, 0x40, 0x7F, 0x3F, 0x00, 0x81, 0x12, 0x34, 0x2A};
  vpc::BiosSetDacBlock(10, 3, rgb);
  uint8_t after[768];
  vpc::DacRead(after);
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Inside the block the top two bits are dropped: FFh is stored as 3Fh, 40h as 0 and 81h as
      // 1.
      uint8_t want = (i >= 10 && i < 13) ? (rgb[(i - 10) * 3 + c] & 0x3F) : before[i * 3 + c];
      EXPECT_EQ(after[i * 3 + c], want) << "entry " << i << " component " << c;
    }
  }
}

TEST_F(Vga, DacBlockPastTheLastRegisterWrapsToTheFirst) {
  vpc::BiosSetMode(0x13);
  const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  vpc::BiosSetDacBlock(254, 4, rgb);
  uint8_t dac[768];
  vpc::DacRead(dac);
  const int order[] = {254, 255, 0, 1};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(dac[order[k] * 3 + c], rgb[k * 3 + c]);
  }
}

TEST_F(Vga, DacPortsWriteAfterThreeComponentsAndReadBack) {
  vpc::BiosSetMode(0x13);
  // The write index is set once. It moves on after each third component, so the six bytes fill
  // registers 200 and 201 and leave the index at 202, whose bytes begin at 202 * 3 = 606.
  vpc::Out8(0x3C8, 200);
  const uint8_t in[] = {0x45, 0x10, 0x3F, 0x80, 0x01, 0x02};
  for (uint8_t v : in) vpc::Out8(0x3C9, v);
  uint8_t dac[768];
  vpc::DacRead(dac);
  const uint8_t want[] = {0x05, 0x10, 0x3F, 0x00, 0x01, 0x02};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(dac[200 * 3 + k], want[k]) << k;
  // Two components of the next register are held, not yet written.
  const uint8_t old202[3] = {dac[606], dac[607], dac[608]};
  vpc::Out8(0x3C9, 0x11);
  vpc::Out8(0x3C9, 0x22);
  vpc::DacRead(dac);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(dac[606 + c], old202[c]);
  vpc::Out8(0x3C9, 0x33);
  vpc::DacRead(dac);
  const uint8_t want202[] = {0x11, 0x22, 0x33};
  for (int c = 0; c < 3; ++c) EXPECT_EQ(dac[606 + c], want202[c]);
  // Reading has its own index port, 3C7h. It too moves on after three components, so six reads
  // cover both registers.
  vpc::Out8(0x3C7, 200);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(vpc::In8(0x3C9), want[k]) << k;
}

}  // namespace

namespace {

TEST_F(Vga, VideoWritesModeSetsAndDacBlocksAreLogged) {
  vpc::LogEnable(true);
  vpc::BiosSetMode(0x13);
  const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
  vpc::BiosSetDacBlock(7, 2, rgb);
  std::vector<uint8_t> src(300, 1);
  vpc::Out16(0x3C4, 0x0402);  // the mask does not gate what the log says in chain-4
  vpc::VideoWrite(640, src.data(), 300);
  Unchain();
  vpc::VideoWrite(16000, src.data(), 200, 1);
  vpc::VideoFill(5, 0, 9);
  std::vector<std::tuple<vpc::Ev, uint16_t, uint32_t, uint32_t>> got;
  for (const vpc::Event& e : vpc::LogTake()) {
    // Port writes are logged as well, including those made by Unchain, and are left out of the
    // comparison.
    if (e.kind == vpc::Ev::Out8 || e.kind == vpc::Ev::Out16) continue;
    got.emplace_back(e.kind, e.a, e.b, e.c);
  }
  using E = std::tuple<vpc::Ev, uint16_t, uint32_t, uint32_t>;
  // A chained write is logged with mask 0Fh, an unchained one with the map mask in force, here
  // still the 04h set before Unchain. A fill is logged as a video write, with its offset and
  // length.
  const std::vector<E> want = {
      E{vpc::Ev::SetMode, 0x13, 0, 0},        E{vpc::Ev::DacBlock, 7, 2, 0},
      E{vpc::Ev::VideoWrite, 0x0F, 640, 300}, E{vpc::Ev::VideoWrite, 0x04, 16000, 200},
      E{vpc::Ev::VideoWrite, 0x04, 5, 9},
  };
  EXPECT_EQ(got, want);
}

TEST_F(Vga, CrtcProtectBitLocksTheTimingRegisters) {
  vpc::BiosSetMode(0x13);
  struct Case {
    uint8_t reg11;
    uint8_t index, value, want;
  };
  // Mode 13h's 01h is 4Fh and 07h is 1Fh.
  const Case cases[] = {
      {0x8E, 0x01, 0x20, 0x4F},  // locked
      {0x8E, 0x07, 0x00, 0x0F},  // locked but for the line compare bit 4
      {0x8E, 0x09, 0x40, 0x40},  // above 07h: never locked
      {0x0E, 0x01, 0x20, 0x20},  // unlocked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "11h " << int(c.reg11) << " index " << int(c.index));
    vpc::BiosSetMode(0x13);
    // Bit 7 of register 11h is the lock: 8Eh has it set and 0Eh does not. Writing 00h to the
    // locked 07h clears only bit 4, turning 1Fh into 0Fh.
    vpc::Out16(0x3D4, static_cast<uint16_t>(c.reg11 << 8 | 0x11));
    vpc::Out16(0x3D4, static_cast<uint16_t>(c.value << 8 | c.index));
    vpc::Out8(0x3D4, c.index);
    EXPECT_EQ(vpc::In8(0x3D5), c.want);
  }
}

}  // namespace

namespace {

// Held or not, the same writes leave the same memory and the same log: the
// gather a hold makes of one-plane strided stores is never seen.
std::vector<uint8_t> AllPlanes() {
  std::vector<uint8_t> m(4 * 0x10000);
  for (uint32_t a = 0; a < 0x10000; ++a) {
    for (unsigned p = 0; p < 4; ++p) m[a * 4 + p] = vpc::PlaneByte(p, a);
  }
  return m;
}

void Mask(unsigned planes) { vpc::Out16(0x3C4, static_cast<uint16_t>(planes << 8 | 0x02)); }

// One plane of `n` addresses from `offset` on, from src[k * 4 + plane].
void PlaneStore(unsigned plane, uint32_t offset, const uint8_t* base, size_t n) {
  Mask(1u << plane);
  vpc::VideoWrite(offset, base + plane, n, 4);
}

// The display's copy of a page: groups of 200 addresses, four planes each.
void DisplayCopy(const uint8_t* page, uint32_t start) {
  // 80 groups of 200 addresses make 16000 addresses, or 64000 source bytes. Each group takes 800
  // bytes, of which every plane picks its own quarter.
  for (uint32_t g = 0; g < 80; ++g) {
    for (unsigned p = 0; p < 4; ++p) PlaneStore(p, start + g * 200, page + g * 800, 200);
    Mask(1);
  }
}

TEST_F(Vga, HeldWritesLeaveWhatUnheldOnesLeave) {
  std::vector<uint8_t> a(64000), b(64000);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(i * 7 + 1);
    b[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  struct Case {
    const char* name;
    std::function<void()> writes;
  };
  // The cases capture this by reference and append to it, so it has to be emptied before each run.
  std::vector<int> reads;  // what the writes read back of the card meanwhile
  const Case cases[] = {
      {"two pages as the display copies them",
       [&] {
         DisplayCopy(a.data(), 0);
         DisplayCopy(b.data(), 16000);
       }},
      {"the two pages three times over in one hold",
       [&] {
         for (int k = 0; k < 3; ++k) {
           // The pages swap places on the middle pass and return on the last, so page a must end
           // up at 0 and page b at 16000.
           DisplayCopy(k == 1 ? b.data() : a.data(), 0);
           DisplayCopy(k == 1 ? a.data() : b.data(), 16000);
         }
       }},
      {"one plane left open, then a whole range elsewhere",
       [&] {
         PlaneStore(1, 500, b.data(), 50);
         for (unsigned p = 0; p < 4; ++p) PlaneStore(p, 0, a.data(), 200);
       }},
      {"the sequencer read and written a byte at a time between stores",
       [&] {
         PlaneStore(2, 30, a.data(), 40);
         reads.push_back(vpc::In8(0x3C4));
         reads.push_back(vpc::In8(0x3C5));
         // The data port still points at the map mask, since the store before left index 02h
         // selected.
         vpc::Out8(0x3C5, 0x09);  // planes 0 and 3
         vpc::VideoWrite(20, b.data(), 60, 4);
         Mask(0x02);
         reads.push_back(vpc::In8(0x3C5));
         // This overlaps plane 0 of the two-plane store above at addresses 30 to 69 with different
         // source bytes, so the later store must win.
         PlaneStore(0, 30, b.data(), 40);
         Mask(0x04);
       }},
      {"three planes of a range, then the hold ends",
       [&] {
         for (unsigned p = 0; p < 3; ++p) PlaneStore(p, 100, a.data(), 50);
       }},
      {"the planes out of order",
       [&] {
         for (unsigned p : {2u, 0u, 3u, 1u}) PlaneStore(p, 7, a.data(), 33);
       }},
      {"one plane twice from two sources",
       [&] {
         PlaneStore(0, 0, a.data(), 200);
         PlaneStore(1, 0, a.data(), 200);
         // Plane 0 is stored again before the range has all its planes: the bytes from b must
         // replace those from a.
         PlaneStore(0, 0, b.data(), 200);
         PlaneStore(2, 0, a.data(), 200);
         PlaneStore(3, 0, a.data(), 200);
       }},
      {"ranges not one after the other",
       [&] {
         for (unsigned p = 0; p < 4; ++p) PlaneStore(p, 0, a.data(), 100);
         for (unsigned p = 0; p < 4; ++p) PlaneStore(p, 300, a.data() + 400, 100);
         for (unsigned p = 0; p < 4; ++p) PlaneStore(p, 400, b.data(), 100);
       }},
      {"a whole range written over by a fill and a two-plane store",
       [&] {
         // The later stores all fall inside addresses 50 to 249, so they show whether gathered
         // bytes reach memory before or after them.
         for (unsigned p = 0; p < 4; ++p) PlaneStore(p, 50, a.data(), 200);
         Mask(0x06);
         vpc::VideoFill(120, 0xEE, 40);
         vpc::VideoWrite(60, b.data(), 30, 4);
         PlaneStore(3, 55, b.data(), 10);
       }},
      {"cut at the end of the window",
       [&] {
         // Only 16 of the 200 addresses, FFF0h to FFFFh, lie inside the window.
         for (unsigned p = 0; p < 4; ++p) PlaneStore(p, 0xFFF0, a.data(), 200);
       }},
      {"chain 4 between two planes",
       [&] {
         PlaneStore(0, 10, a.data(), 100);
         vpc::Out16(0x3C4, 0x0E04);  // chain 4 on
         Mask(0x0F);
         // These 64 chained bytes cover addresses 0 to 15 of all planes, so they overwrite plane 0
         // at 10 to 15, stored just before. Plane 1 is then written over them in turn.
         vpc::VideoWrite(0, b.data(), 64);
         Unchain();
         PlaneStore(1, 10, a.data(), 100);
       }},
  };
  // With the log on and off: a held write takes another path when it is not
  // logged.
  for (const bool logged : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (logged ? ", logged" : ""));
      std::vector<uint8_t> memory[2];
      std::vector<std::tuple<vpc::Ev, uint16_t, uint32_t, uint32_t>> logs[2];
      std::vector<int> seen[2];
      for (int held = 0; held < 2; ++held) {
        vpc::BiosSetMode(0x13);
        Unchain();
        reads.clear();
        // Logging starts after the mode set and Unchain, so the logs compared hold only what the
        // case itself does.
        vpc::LogEnable(logged);
        if (held) vpc::VideoHold();
        c.writes();
        if (held) vpc::VideoRelease();
        for (const vpc::Event& e : vpc::LogTake()) logs[held].emplace_back(e.kind, e.a, e.b, e.c);
        vpc::LogEnable(false);
        memory[held] = AllPlanes();
        // The sequencer as the writes left it: its index, then the map mask.
        seen[held] = reads;
        // The index has to be read before the next line selects 02h, or the state the writes left
        // would be lost.
        seen[held].push_back(vpc::In8(0x3C4));
        vpc::Out8(0x3C4, 0x02);
        seen[held].push_back(vpc::In8(0x3C5));
      }
      EXPECT_EQ(logs[1], logs[0]);
      EXPECT_TRUE(memory[1] == memory[0]);
      EXPECT_EQ(seen[1], seen[0]);
    }
}

// What the holding thread reads of the card, and what a frontend thread
// scans out after the release, includes every store made in the hold.
TEST_F(Vga, ReadsInAHoldAndScanOutsAfterItSeeTheGatheredStores) {
  vpc::BiosSetMode(0x13);
  Unchain();
  std::vector<uint8_t> page(64000);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 5 + 3);
  vpc::VideoHold();
  vpc::VideoHold();  // nested: the card stays held until the outer release
  for (unsigned p = 0; p < 4; ++p) PlaneStore(p, 0, page.data(), 200);
  // The read comes while the hold is on and must already see the store: plane 2 at address 17 is
  // page[70].
  EXPECT_EQ(vpc::PlaneByte(2, 17), page[17 * 4 + 2]);
  vpc::Picture held_pic;
  vpc::ScanOut(held_pic);  // on the holding thread: no wait for itself
  EXPECT_EQ(held_pic.width, 320);
  // Mode 13h still scans in double words, so addresses 200 to 399 are pixels 200 to 399 of the
  // picture. That makes this range visible, and missing from held_pic.
  for (unsigned p = 0; p < 4; ++p) PlaneStore(p, 200, page.data() + 800, 200);
  // This ends the inner hold only, so the other thread must still be kept waiting.
  vpc::VideoRelease();
  std::atomic<bool> scanned{false};
  std::vector<uint8_t> other_pic;
  std::thread other([&] {
    vpc::Picture pic;
    vpc::ScanOut(pic);  // waits for the outer release
    scanned = true;
    other_pic = pic.rgb;
  });
  // The pause gives the other thread time to reach its ScanOut; if the inner release had freed the
  // card, the scan could finish here and set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(scanned.load());
  EXPECT_EQ(vpc::PlaneByte(3, 399), page[399 * 4 + 3]);
  // The outer release has to come before the join: the other thread waits for it, and joining
  // first would never return. The join also makes it safe to read other_pic, which is filled after
  // the flag is set.
  vpc::VideoRelease();
  other.join();
  EXPECT_TRUE(scanned.load());
  vpc::Picture after;
  vpc::ScanOut(after);
  EXPECT_TRUE(other_pic == after.rgb);      // the second range is in
  EXPECT_FALSE(held_pic.rgb == after.rgb);  // and was not when scanned in the hold
  vpc::VideoRelease();                      // not held: nothing happens
}

}  // namespace
