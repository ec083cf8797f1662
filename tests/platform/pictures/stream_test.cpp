// The machine's picture stream: what makes a new picture, what ends one,
// and the colours and times each picture carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/graph.h"
#include "platform/vpc/vpc.h"
#include "tests/platform/pictures/pictures_util.h"
#include "tests/platform/vpc/vga_util.h"

namespace {

struct Event {
  bool shown;
  int width, height;
  std::vector<uint8_t> pixels, palette;
  uint64_t index, shown_clock, clocks;
};
std::vector<Event> events;

void Record(bool shown, const vpc::StreamPicture& p) {
  Event e{shown, p.width, p.height, {}, {}, p.index, p.shown_clock, p.clocks};
  e.pixels.assign(p.pixels, p.pixels + size_t(p.width) * p.height);
  e.palette.assign(p.palette, p.palette + 768);
  events.push_back(std::move(e));
}
void OnShown(const vpc::StreamPicture& p, void*) { Record(true, p); }
void OnLeft(const vpc::StreamPicture& p, void*) { Record(false, p); }

class PictureStream : public ::testing::Test {
 protected:
  void SetUp() override {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::Reset();
    events.clear();
    vpc::SetPictureHandlers(&OnShown, &OnLeft, nullptr);
  }
  void TearDown() override { vpc::SetPictureHandlers(nullptr, nullptr, nullptr); }
};

// Each step changes the machine (or not) and waits; the events it must
// bring: "" nothing, "L" the picture up leaves, "LS" it leaves and a new one
// is shown, "S" one is shown.
TEST_F(PictureStream, ANewPictureIsOneWhoseColoursDiffer) {
  struct Step {
    const char* what;
    void (*act)();
    const char* events;
  };
  const Step steps[] = {
      {"text mode has no picture", [] {}, ""},
      {"mode 13h: black", [] { vpc::BiosSetMode(0x13); }, "S"},
      {"nothing changed", [] {}, ""},
      {"a pixel",
       [] {
         const uint8_t v = 15;
         vpc::VideoWrite(320 * 10 + 5, &v, 1);
       },
       "LS"},
      {"retraces only", [] { vpc::Advance(3 * vgatest::kRetraceClocks); }, ""},
      {"a palette entry the picture uses",
       [] {
         const uint8_t rgb[3] = {10, 20, 30};
         vpc::BiosSetDacBlock(15, 1, rgb);
       },
       "LS"},
      {"a palette entry it does not use",
       [] {
         const uint8_t rgb[3] = {1, 2, 3};
         vpc::BiosSetDacBlock(200, 1, rgb);
       },
       ""},
      {"another index of the same colour",
       [] {
         const uint8_t rgb[3] = {10, 20, 30};
         vpc::BiosSetDacBlock(16, 1, rgb);
         const uint8_t v = 16;
         vpc::VideoWrite(320 * 10 + 5, &v, 1);
       },
       ""},
      {"the 400-line mode",
       [] {
         pictest::EnterTweakMode();
         vgatest::WritePlanar(400);
       },
       "LS"},
      {"back to text: the picture leaves at once", [] { vpc::BiosSetMode(0x03); }, "L"},
      {"mode 13h again: black", [] { vpc::BiosSetMode(0x13); }, "S"},
      {"text", [] { vpc::BiosSetMode(0x03); }, "L"},
      {"the same black picture after a text mode is a new one", [] { vpc::BiosSetMode(0x13); }, "S"},
      {"the end of the stream", [] { vpc::EndPictureStream(); }, "L"},
  };
  uint64_t shown_at = 0, next_index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    events.clear();
    vpc::Picture screen;
    vpc::ScanOut(screen);
    s.act();
    const uint64_t now = vpc::Now();
    if (std::strcmp(s.what, "the end of the stream") != 0) vpc::Idle();
    std::string kinds;
    for (const Event& e : events) kinds += e.shown ? "S" : "L";
    ASSERT_EQ(kinds, s.events);
    for (const Event& e : events) {
      if (!e.shown) {
        EXPECT_EQ(e.shown_clock, shown_at);
        EXPECT_EQ(e.clocks, now - shown_at) << "up from the wait it was shown at until this one";
        EXPECT_EQ(e.index + 1, next_index);
        continue;
      }
      EXPECT_EQ(e.index, next_index++);
      EXPECT_EQ(e.clocks, 0u);
      EXPECT_EQ(e.shown_clock, now);
      shown_at = now;
      // The colours are the scan-out's, pixel by pixel.
      vpc::Picture after;
      vpc::ScanOut(after);
      ASSERT_EQ(e.width, after.width);
      ASSERT_EQ(e.height, after.height);
      std::vector<uint8_t> rgb;
      for (uint8_t i : e.pixels) rgb.insert(rgb.end(), &e.palette[i * 3], &e.palette[i * 3 + 3]);
      EXPECT_TRUE(rgb == after.rgb);
    }
  }
}

// The palette is the DAC's, 6-bit components widened as the window and the
// PNGs widen them, and the 400-line pixels are the planes' in scan order.
TEST_F(PictureStream, PaletteAndFourHundredLinePixels) {
  ASSERT_EQ(pictest::EnterTweakMode(), rtl::grOk);
  const std::vector<uint8_t> pal = vgatest::TestPalette();
  vpc::BiosSetDacBlock(0, 256, pal.data());
  vgatest::WritePlanar(400);
  vpc::Idle();
  ASSERT_EQ(events.size(), 1u);
  const Event& e = events[0];
  ASSERT_EQ(e.width, 320);
  ASSERT_EQ(e.height, 400);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(e.palette[i], vgatest::Expand(pal[i])) << i;
  for (int y = 0; y < 400; y += 7)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(e.pixels[size_t(y) * 320 + x], vgatest::Pattern(y, x)) << y << "," << x;
}

// Nobody listening: nothing is looked at, and a listener that comes later
// sees the picture up then as a new one.
TEST_F(PictureStream, NobodyListeningNothingIsLookedAt) {
  vpc::SetPictureHandlers(nullptr, nullptr, nullptr);
  vpc::BiosSetMode(0x13);
  vpc::Idle();
  vpc::SetPictureHandlers(&OnShown, &OnLeft, nullptr);
  vpc::Idle();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].shown);
}

TEST(Milliseconds, RoundedToTheNearestSoSumsNeverDrift) {
  EXPECT_EQ(vpc::Ms(0), 0u);
  EXPECT_EQ(vpc::Ms(vpc::kPitHz), 1000u);
  EXPECT_EQ(vpc::Ms(596), 0u);  // 0.4995 ms
  EXPECT_EQ(vpc::Ms(597), 1u);  // 0.5003 ms
  uint64_t sum = 0, at = 0;
  for (int i = 0; i < 1000; ++i, at += 1193 * 33) sum += vpc::Ms(at + 1193 * 33) - vpc::Ms(at);
  EXPECT_EQ(sum, vpc::Ms(at));
}

}  // namespace
