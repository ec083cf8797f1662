// The 256-colour terminal's colours: the one of the 240 usable colours that
// looks nearest, with hues kept.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/pictures/private/xterm256.h"

namespace {

using vpc::dev::Xterm256;

bool Grey(const uint8_t* c) { return c[0] == c[1] && c[1] == c[2]; }

TEST(Xterm256, EachColourOfThePaletteIsItsOwnNearest) {
  // The terminal compares cells by the colour shown and then writes that
  // colour's index: a colour shown must map back to its own index.
  Xterm256 x;
  for (int i = 16; i < 256; ++i) {
    uint8_t c[3], shown[3];
    Xterm256::Colour(i, c);
    EXPECT_EQ(x.Nearest(c, shown), i) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    EXPECT_EQ(shown[0], c[0]);
    EXPECT_EQ(shown[1], c[1]);
    EXPECT_EQ(shown[2], c[2]);
  }
}

TEST(Xterm256, DarkHuesStayHuesAndNeutralsStayGrey) {
  // Colours of the kind the bundled and sample files paint skies and ground
  // with; in RGB distance each of the hued ones is nearest to a grey.
  enum Want { kGrey, kRed, kGreen, kBlue, kPurple, kBrown };
  struct Case {
    uint8_t rgb[3];
    Want want;
  } cases[] = {
      {{48, 16, 72}, kPurple}, {{60, 40, 80}, kPurple}, {{20, 56, 20}, kGreen},   {{30, 50, 30}, kGreen},
      {{10, 30, 10}, kGreen},  {{70, 10, 10}, kRed},    {{0, 0, 60}, kBlue},      {{90, 60, 20}, kBrown},
      {{50, 50, 52}, kGrey},   {{100, 100, 90}, kGrey}, {{200, 195, 190}, kGrey}, {{12, 12, 12}, kGrey},
  };
  Xterm256 x;
  for (const Case& k : cases) {
    uint8_t s[3];
    const int i = x.Nearest(k.rgb, s);
    SCOPED_TRACE(testing::Message() << int(k.rgb[0]) << "," << int(k.rgb[1]) << "," << int(k.rgb[2]) << " -> "
                                    << i << " (" << int(s[0]) << "," << int(s[1]) << "," << int(s[2]) << ")");
    switch (k.want) {
      case kGrey:
        EXPECT_TRUE(Grey(s));
        break;
      case kRed:
        EXPECT_TRUE(s[0] > s[1] && s[0] > s[2]);
        break;
      case kGreen:
        EXPECT_TRUE(s[1] > s[0] && s[1] > s[2]);
        break;
      case kBlue:
        EXPECT_TRUE(s[2] > s[0] && s[2] > s[1]);
        break;
      case kPurple:
        EXPECT_TRUE(s[0] > s[1] && s[2] > s[1]);
        break;
      case kBrown:
        EXPECT_TRUE(s[0] > s[2] && s[1] > s[2] && s[0] >= s[1]);
        break;
    }
  }
}

TEST(Xterm256, EveryColourGetsAUsableIndexAndItsOwnColour) {
  // Black and white are the cube's corners; nothing takes the first 16,
  // whose colours differ between terminals.
  Xterm256 x;
  uint8_t s[3];
  const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
  EXPECT_EQ(x.Nearest(black, s), 16);
  EXPECT_EQ(x.Nearest(white, s), 231);
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5) {
        const uint8_t c[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
        const int i = x.Nearest(c, s);
        ASSERT_GE(i, 16);
        ASSERT_LE(i, 255);
        uint8_t want[3];
        Xterm256::Colour(i, want);
        ASSERT_TRUE(s[0] == want[0] && s[1] == want[1] && s[2] == want[2]);
      }
}

}  // namespace
