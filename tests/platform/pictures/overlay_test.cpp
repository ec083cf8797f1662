// The window's note and key help on the picture, without a display server:
// the font, the wrapping, the layout in the smallest box and the blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/vpc/vpc.h"
#include "platform/pictures/window/overlay.h"
#include "player/keys_table.h"
#include "player/player.h"
#include "tests/platform/vpc/fixture.h"

namespace {

using vpc::dev::Glyph;
using vpc::dev::kBacking;
using vpc::dev::kCellH;
using vpc::dev::kCellW;
using vpc::dev::kClear;
using vpc::dev::kInk;
using vpc::dev::LayOut;
using vpc::dev::Overlay;
using vpc::dev::Wrap;

std::vector<uint8_t> GlyphRows(char c) { return std::vector<uint8_t>(Glyph(c), Glyph(c) + 9); }

// Every printable character has ink of its own (a glyph left blank or the
// same as another's reads as a wrong letter), within 5 columns; nothing
// else has one.
TEST(WindowOverlay, EveryPrintableCharacterHasAGlyphOfItsOwn) {
  std::set<std::vector<uint8_t>> seen;
  for (char c = '!'; c <= '~'; ++c) {
    SCOPED_TRACE(std::string(1, c));
    ASSERT_NE(Glyph(c), nullptr);
    const std::vector<uint8_t> rows = GlyphRows(c);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](uint8_t r) { return r != 0; })) << "blank";
    for (uint8_t r : rows) EXPECT_EQ(r & ~0x1F, 0) << "wider than 5";
    EXPECT_TRUE(seen.insert(rows).second) << "the same as another's";
  }
  const std::vector<uint8_t> space = GlyphRows(' ');
  EXPECT_TRUE(std::all_of(space.begin(), space.end(), [](uint8_t r) { return r == 0; }));
  for (char c : {'\t', '\n', '\x7f', '\0'}) EXPECT_EQ(Glyph(c), nullptr);
  EXPECT_EQ(Glyph(char(0xE9)), nullptr);
  // The descenders go below the line the others stand on.
  for (char c : {'g', 'j', 'p', 'q', 'y'}) EXPECT_NE(GlyphRows(c)[8], 0) << c;
  for (char c : {'a', 'x', 'A', '0'}) EXPECT_EQ(GlyphRows(c)[7] | GlyphRows(c)[8], 0) << c;
}

TEST(WindowOverlay, WrapsAtSpacesAndCutsOnlyWordsLongerThanALine) {
  struct Case {
    std::string text;
    int cols;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 10, {}},
      {"   ", 10, {}},
      {"paused", 10, {"paused"}},
      {"picture 3/10 paused", 12, {"picture 3/10", "paused"}},
      {"picture 3/10 paused", 19, {"picture 3/10 paused"}},
      {"  a  b  ", 10, {"a b"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"x abcdefghij y", 4, {"x", "abcd", "efgh", "ij y"}},
      {"a b c", 1, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "' in " + std::to_string(c.cols));
    EXPECT_EQ(Wrap(c.text, c.cols), c.lines);
  }
}

// The ink and backing of a layout lie inside it; an empty one has none.
struct Extent {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  size_t ink = 0;
};
Extent Of(const Overlay& o, uint8_t what) {
  Extent e;
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x)
      if (o.px[size_t(y) * o.width + x] == what) {
        e.x0 = std::min(e.x0, x), e.y0 = std::min(e.y0, y), e.x1 = std::max(e.x1, x),
        e.y1 = std::max(e.y1, y);
        ++e.ink;
      }
  return e;
}

TEST(WindowOverlay, TheNoteStandsAtTheBottomWrappedToTheBox) {
  Overlay o;
  LayOut(o, 320, 240, "", "");
  EXPECT_TRUE(o.empty);
  EXPECT_EQ(Of(o, kInk).ink + Of(o, kBacking).ink, 0u);

  LayOut(o, 320, 240, "paused", "");
  EXPECT_FALSE(o.empty);
  EXPECT_EQ(o.lines, std::vector<std::string>{"paused"});
  const Extent ink = Of(o, kInk), back = Of(o, kBacking);
  EXPECT_GT(ink.y0, 240 - 2 * kCellH) << "at the bottom";
  EXPECT_LT(ink.x1 - ink.x0, 6 * kCellW) << "as wide as its letters";
  EXPECT_LE(back.x0, ink.x0);
  EXPECT_GE(back.x1, ink.x1);
  EXPECT_LE(back.y0, ink.y0);
  EXPECT_GE(back.y1, ink.y1);

  // Longer than the box is wide: more lines, each within the box.
  const std::string note = "picture 1234/5678  1:02.50/9:59.99  speed 1.10x  loop 0:10.00-0:20.00  paused";
  LayOut(o, 320, 240, note, "");
  ASSERT_GE(o.lines.size(), 2u);
  std::string joined;
  for (const std::string& l : o.lines) {
    EXPECT_LE(int(l.size()) * kCellW, 320);
    joined += (joined.empty() ? "" : " ") + l;
  }
  EXPECT_EQ(Wrap(joined, 1000), Wrap(note, 1000)) << "every word, in order";
  EXPECT_TRUE(o.whole);
  EXPECT_LT(Of(o, kInk).x1, 320);
}

// The key help of the keys table, as the player gives it, whole in the
// smallest box (320x240: every larger one is laid out the same, at a whole
// factor), above the note and apart from it.
using WindowOverlayKeys = Machine;

TEST_F(WindowOverlayKeys, TheKeysTableFitsTheSmallestBoxBesideTheNote) {
  player::SetKeys(true);
  vpc::PushKey(0x353F);  // ?
  const std::string help = vpc::PictureHelp();
  player::SetKeys(false);
  EXPECT_EQ(vpc::PictureHelp(), "") << "gone with the keys";
  ASSERT_FALSE(help.empty()) << "? shows no help";
  for (const KeyTableRow& row : kKeyTable)
    EXPECT_NE(help.find(std::string(row.keys) + "\t" + row.words + "\n"), std::string::npos) << row.action;

  Overlay o;
  LayOut(o, 320, 240, "paused; speed 1.10x", help);
  EXPECT_TRUE(o.whole) << "lines cut off";
  std::string drawn;
  for (const std::string& l : o.lines) drawn += l + " ";
  for (const KeyTableRow& row : kKeyTable) {
    SCOPED_TRACE(row.action);
    for (const std::string& word : Wrap(std::string(row.keys) + " " + row.words, 1000))
      EXPECT_NE(drawn.find(word), std::string::npos) << word;
  }
  // No line runs into another beside it, or out of the box.
  for (size_t i = 0; i < o.lines.size(); ++i) {
    const auto [x, y] = o.at[i];
    EXPECT_LE(x + int(o.lines[i].size()) * kCellW, 320) << o.lines[i];
    for (size_t j = 0; j < o.lines.size(); ++j)
      if (j != i && o.at[j].second == y && o.at[j].first > x) {
        EXPECT_LE(x + int(o.lines[i].size()) * kCellW, o.at[j].first) << o.lines[i] << " | " << o.lines[j];
      }
  }
  // The note's backing and the help's are apart: a row of the picture
  // between them.
  bool gap = false;
  int last_backed = -1;
  for (int y = 0; y < o.height; ++y) {
    bool backed = false;
    for (int x = 0; x < o.width; ++x) backed = backed || o.px[size_t(y) * o.width + x] != kClear;
    if (backed && last_backed >= 0 && y > last_backed + 1) gap = true;
    if (backed) last_backed = y;
  }
  EXPECT_TRUE(gap);

  // A box too small for all of it draws what fits and says so.
  LayOut(o, 320, 60, "paused", help);
  EXPECT_FALSE(o.whole);
  EXPECT_LT(Of(o, kInk).y1, 60);
}

// What a key does stands in a column beside the names; names longer than
// its place push the first line on, after them, rather than below.
TEST(WindowOverlay, LongKeyNamesPushTheirFirstLineOn) {
  Overlay o;
  LayOut(o, 320, 240, "", "q\tstop\nShift+Right\tnext picture\nh\tthese keys\n");
  EXPECT_TRUE(o.whole);
  ASSERT_EQ(o.lines,
            (std::vector<std::string>{"q", "stop", "Shift+Right", "next picture", "h", "these keys"}));
  for (size_t i = 0; i < o.lines.size(); i += 2) {
    SCOPED_TRACE(o.lines[i]);
    EXPECT_EQ(o.at[i].second, o.at[i + 1].second) << "on one line";
    EXPECT_GT(o.at[i + 1].first, o.at[i].first + int(o.lines[i].size()) * kCellW - 1) << "after the names";
  }
  EXPECT_EQ(o.at[1].first, o.at[5].first) << "one column for the short names";
}

// A help of more lines than the box has room for at the font's pitch is
// drawn closer, every line still apart from the next; past that, cut.
TEST(WindowOverlay, ALongHelpIsDrawnCloserBeforeItIsCut) {
  struct Case {
    int rows;
    bool whole;
  } cases[] = {{10, true}, {21, true}, {23, true}, {24, true}, {25, false}, {40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows");
    std::string help;
    for (int i = 0; i < c.rows; ++i)
      help.append("k").append(std::to_string(i)).append("\tdoes ").append(std::to_string(i)).append("\n");
    Overlay o;
    LayOut(o, 320, 240, "paused", help);
    EXPECT_EQ(o.whole, c.whole);
    // Each line drawn once, in order, up to where it was cut.
    ASSERT_GE(o.lines.size(), 1u);
    EXPECT_EQ(o.lines[0], "paused");
    const size_t drawn = (o.lines.size() - 1) / 2;
    EXPECT_EQ(drawn, c.whole ? size_t(c.rows) : drawn);
    for (size_t i = 0; i < drawn; ++i) {
      EXPECT_EQ(o.lines[1 + 2 * i], std::string("k").append(std::to_string(i)));
      EXPECT_EQ(o.lines[2 + 2 * i], std::string("does ").append(std::to_string(i)));
    }
    EXPECT_LT(Of(o, kInk).y1, 240);
  }
}

TEST(WindowOverlay, BlendsAtAWholeFactorAndLeavesThePictureElsewhere) {
  Overlay o;
  o.width = 2, o.height = 1, o.empty = false;
  o.px = {kInk, kBacking};
  const int factor = 3, pitch = 8;
  std::vector<uint32_t> out(size_t(pitch) * 4, 0x804020u);
  vpc::dev::BlendOverlay(o, factor, out.data(), pitch);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < pitch; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const uint32_t want = y >= factor || x >= 2 * factor ? 0x804020u : x < factor ? 0xFFFFFFu : 0x201008u;
      EXPECT_EQ(out[size_t(y) * pitch + x], want);
    }
  std::vector<uint32_t> argb;
  vpc::dev::OverlayArgb(o, argb);
  EXPECT_EQ(argb, (std::vector<uint32_t>{0xFFFFFFFFu, 0xC0000000u}));
  // Three quarters black over the picture, as the blend above.
  o.empty = true;
  std::vector<uint32_t> same(out);
  vpc::dev::BlendOverlay(o, factor, same.data(), pitch);
  EXPECT_EQ(same, out) << "an empty layout draws nothing";
}

}  // namespace
