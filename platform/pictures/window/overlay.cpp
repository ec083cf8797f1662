// The window's note and key help on the picture (overlay.h).
#include "platform/pictures/window/overlay.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vpc::dev {
namespace {

// Printable ASCII from the space on, each glyph as its rows from the top,
// '#' lit, separated by spaces; rows left out at the end are blank.
constexpr const char* kGlyphs[95] = {
    "",                                                       // ' '
    "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..",              // !
    ".#.#. .#.#.",                                            // "
    ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#.",              // #
    "..#.. .#### #.#.. .###. ..#.# ####. ..#..",              // $
    "##... ##..# ...#. ..#.. .#... #..## ...##",              // %
    ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#",              // &
    "..#.. ..#..",                                            // '
    "...#. ..#.. .#... .#... .#... ..#.. ...#.",              // (
    ".#... ..#.. ...#. ...#. ...#. ..#.. .#...",              // )
    "..... ..#.. #.#.# .###. #.#.# ..#..",                    // *
    "..... ..#.. ..#.. ##### ..#.. ..#..",                    // +
    "..... ..... ..... ..... ..... .##.. .##.. ..#.. .#...",  // ,
    "..... ..... ..... #####",                                // -
    "..... ..... ..... ..... ..... .##.. .##..",              // .
    "..... ....# ...#. ..#.. .#... #....",                    // /
    ".###. #...# #..## #.#.# ##..# #...# .###.",              // 0
    "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",              // 1
    ".###. #...# ....# ...#. ..#.. .#... #####",              // 2
    "##### ...#. ..#.. ...#. ....# #...# .###.",              // 3
    "...#. ..##. .#.#. #..#. ##### ...#. ...#.",              // 4
    "##### #.... ####. ....# ....# #...# .###.",              // 5
    "..##. .#... #.... ####. #...# #...# .###.",              // 6
    "##### ....# ...#. ..#.. .#... .#... .#...",              // 7
    ".###. #...# #...# .###. #...# #...# .###.",              // 8
    ".###. #...# #...# .#### ....# ...#. .##..",              // 9
    "..... .##.. .##.. ..... .##.. .##..",                    // :
    "..... .##.. .##.. ..... .##.. .##.. ..#.. .#...",        // ;
    "...#. ..#.. .#... #.... .#... ..#.. ...#.",              // <
    "..... ..... ##### ..... #####",                          // =
    ".#... ..#.. ...#. ....# ...#. ..#.. .#...",              // >
    ".###. #...# ....# ...#. ..#.. ..... ..#..",              // ?
    ".###. #...# ....# .##.# #.#.# #.#.# .###.",              // @
    ".###. #...# #...# ##### #...# #...# #...#",              // A
    "####. #...# #...# ####. #...# #...# ####.",              // B
    ".###. #...# #.... #.... #.... #...# .###.",              // C
    "###.. #..#. #...# #...# #...# #..#. ###..",              // D
    "##### #.... #.... ####. #.... #.... #####",              // E
    "##### #.... #.... ####. #.... #.... #....",              // F
    ".###. #...# #.... #.### #...# #...# .####",              // G
    "#...# #...# #...# ##### #...# #...# #...#",              // H
    ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",              // I
    "..### ...#. ...#. ...#. ...#. #..#. .##..",              // J
    "#...# #..#. #.#.. ##... #.#.. #..#. #...#",              // K
    "#.... #.... #.... #.... #.... #.... #####",              // L
    "#...# ##.## #.#.# #.#.# #...# #...# #...#",              // M
    "#...# #...# ##..# #.#.# #..## #...# #...#",              // N
    ".###. #...# #...# #...# #...# #...# .###.",              // O
    "####. #...# #...# ####. #.... #.... #....",              // P
    ".###. #...# #...# #...# #.#.# #..#. .##.#",              // Q
    "####. #...# #...# ####. #.#.. #..#. #...#",              // R
    ".#### #.... #.... .###. ....# ....# ####.",              // S
    "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",              // T
    "#...# #...# #...# #...# #...# #...# .###.",              // U
    "#...# #...# #...# #...# #...# .#.#. ..#..",              // V
    "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.",              // W
    "#...# #...# .#.#. ..#.. .#.#. #...# #...#",              // X
    "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..",              // Y
    "##### ....# ...#. ..#.. .#... #.... #####",              // Z
    ".###. .#... .#... .#... .#... .#... .###.",              // [
    "..... #.... .#... ..#.. ...#. ....#",                    // backslash
    ".###. ...#. ...#. ...#. ...#. ...#. .###.",              // ]
    "..#.. .#.#. #...#",                                      // ^
    "..... ..... ..... ..... ..... ..... ..... #####",        // _
    ".#... ..#..",                                            // `
    "..... ..... .###. ....# .#### #...# .####",              // a
    "#.... #.... #.##. ##..# #...# #...# ####.",              // b
    "..... ..... .###. #.... #.... #...# .###.",              // c
    "....# ....# .##.# #..## #...# #...# .####",              // d
    "..... ..... .###. #...# ##### #.... .###.",              // e
    "..##. .#..# .#... ###.. .#... .#... .#...",              // f
    "..... ..... .#### #...# #...# #...# .#### ....# .###.",  // g
    "#.... #.... #.##. ##..# #...# #...# #...#",              // h
    "..#.. ..... .##.. ..#.. ..#.. ..#.. .###.",              // i
    "...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##..",  // j
    "#.... #.... #..#. #.#.. ##... #.#.. #..#.",              // k
    ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",              // l
    "..... ..... ##.#. #.#.# #.#.# #...# #...#",              // m
    "..... ..... #.##. ##..# #...# #...# #...#",              // n
    "..... ..... .###. #...# #...# #...# .###.",              // o
    "..... ..... ####. #...# #...# #...# ####. #.... #....",  // p
    "..... ..... .#### #...# #...# #...# .#### ....# ....#",  // q
    "..... ..... #.##. ##..# #.... #.... #....",              // r
    "..... ..... .###. #.... .###. ....# ####.",              // s
    ".#... .#... ###.. .#... .#... .#..# ..##.",              // t
    "..... ..... #...# #...# #...# #..## .##.#",              // u
    "..... ..... #...# #...# #...# .#.#. ..#..",              // v
    "..... ..... #...# #...# #.#.# #.#.# .#.#.",              // w
    "..... ..... #...# .#.#. ..#.. .#.#. #...#",              // x
    "..... ..... #...# #...# #...# #...# .#### ....# .###.",  // y
    "..... ..... ##### ...#. ..#.. .#... #####",              // z
    "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#.",              // {
    "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",              // |
    ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#...",              // }
    "..... ..... .#... #.#.# ...#.",                          // ~
};

// A cell is one row taller than a glyph, so lines set at LayOut's tighter pitch of kCellH - 1
// touch but never overlap; a taller glyph would break that.
constexpr int kRows = 9;
using Rows = std::array<uint8_t, kRows>;

// Starts from all-zero rows, so rows the string leaves out, or all nine for the empty one, stay
// blank. "..#.. .##.." gives 0x04, 0x0C and seven zeros.
constexpr Rows Parse(const char* s) {
  Rows rows{};
  int row = 0, bit = 0;
  // The bound on `row` keeps a string with too many rows from writing past the array.
  for (; *s && row < kRows; ++s) {
    if (*s == ' ') {
      ++row, bit = 0;
      continue;
    }
    // The leftmost column is 0x10 and the fifth 0x01; anything beyond the fifth is ignored.
    if (*s == '#' && bit < 5) rows[row] |= uint8_t(0x10 >> bit);
    ++bit;
  }
  return rows;
}

// The table's order is the character code less that of the space, and Glyph relies on it: '~' - '
// ' + 1 is 126 - 32 + 1 = 95 entries. An entry added or moved in the middle shifts every glyph
// after it.
constexpr std::array<Rows, 95> MakeFont() {
  std::array<Rows, 95> font{};
  for (int i = 0; i < 95; ++i) font[i] = Parse(kGlyphs[i]);
  return font;
}

// Built at compile time and of static storage, so the pointers Glyph hands out stay valid for the
// whole run.
constexpr std::array<Rows, 95> kFont = MakeFont();

// Around the lines in their backing, and between the backing and the box.
constexpr int kPad = 2, kMargin = 2;
// Between a key's names and what it does.
constexpr int kGap = 2;

// Draws into an Overlay it only refers to. `px` must already hold width * height bytes, as the
// clipping goes by those two sizes and not by the vector's.
struct Canvas {
  Overlay& o;
  void Fill(int x, int y, int w, int h, uint8_t v) {
    // Clips the rectangle to the overlay: x = -2 with w = 5 fills columns 0 to 2.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(o.width, x + w), y1 = std::min(o.height, y + h);
    for (int yy = y0; yy < y1; ++yy)
      std::memset(o.px.data() + size_t(yy) * o.width + x0, v, size_t(std::max(0, x1 - x0)));
    // Cleared only when some pixel was really written, so a rectangle wholly outside leaves the
    // overlay empty and BlendOverlay can skip it.
    if (x1 > x0 && y1 > y0) o.empty = false;
  }
  // Records the line and its place, then sets only the lit pixels, so the backing has to be filled
  // before the text. A character without a glyph still moves on by a cell, which keeps the drawn
  // width equal to the string's length in bytes, the measure Wrap and LayOut count in.
  void Text(int x, int y, const std::string& s) {
    o.lines.push_back(s);
    o.at.emplace_back(x, y);
    for (char c : s) {
      if (const uint8_t* rows = Glyph(c)) {
        for (int r = 0; r < kRows; ++r)
          for (int b = 0; b < 5; ++b)
            if (rows[r] & (0x10 >> b)) Fill(x + b, y + r, 1, 1, kInk);
      }
      x += kCellW;
    }
  }
};

// Whole cells only: 20 pixels give 3 columns. Never 0, since Wrap can't work with that.
int Cols(int px) { return std::max(1, px / kCellW); }

}  // namespace

const uint8_t* Glyph(char c) {
  // Bytes from 0x80 up fail one of the two tests whether char is signed (they are negative) or
  // unsigned (they are above '~'), so the index below stays within the table.
  if (c < ' ' || c > '~') return nullptr;
  return kFont[size_t(c - ' ')].data();
}

// The tighter direction decides and fractions are dropped: 1280x720 gives min(4, 3) = 3. Below
// 320x240 the division gives 0, raised to 1.
int OverlayFactor(int box_w, int box_h) { return std::max(1, std::min(box_w / 320, box_h / 240)); }

// Fills each line with as many words as fit; `cols` must be at least 1, or cutting a long word
// would never end. Runs of spaces shrink to one, and a text of nothing but spaces gives no lines.
// "press any key" at 9 gives "press any" (5 + 1 + 3 = 9 still fits) and "key".
std::vector<std::string> Wrap(const std::string& text, int cols) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(i, end - i);
    i = end;
    // What is left after the cuts goes on as an ordinary word: at 4 columns "abcdefghij" gives
    // "abcd" and "efgh", and "ij" may share its line with the next word.
    while (int(word.size()) > cols) {  // a word longer than a line: cut
      // The pending line goes out first to keep the order; clear() is needed because a moved-from
      // string has no promised content.
      if (!line.empty()) lines.push_back(std::move(line)), line.clear();
      lines.push_back(word.substr(0, size_t(cols)));
      word.erase(0, size_t(cols));
    }
    if (word.empty()) continue;
    if (!line.empty() && int(line.size() + 1 + word.size()) > cols)
      lines.push_back(std::move(line)), line.clear();
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Resets all of `o`, so one Overlay can be laid out again and again. The note is placed first
// because the help gets only the height left above it. Text that finds no room in the height is
// left out and reported through `whole`, not as an error.
void LayOut(Overlay& o, int width, int height, const std::string& note, const std::string& help) {
  // Negative sizes become 0 before the product below, where they would turn into huge unsigned
  // numbers.
  o.width = std::max(0, width);
  o.height = std::max(0, height);
  o.px.assign(size_t(o.width) * size_t(o.height), kClear);
  o.empty = true;
  o.lines.clear();
  o.at.clear();
  o.whole = true;
  Canvas c{o};
  // What the text itself may use: a width of 320 leaves 312 pixels, or 52 columns.
  const int inner = o.width - 2 * kMargin - 2 * kPad;
  // Checked here because Cols would still answer 1 with no room for a single cell. The layout then
  // counts as whole only if nothing was asked for.
  if (inner < kCellW) {
    o.whole = note.empty() && help.empty();
    return;
  }
  // The note at the bottom, its backing as wide as its longest line.
  int bottom = o.height - kMargin;  // above it, the help's room
  if (!note.empty()) {
    const std::vector<std::string> lines = Wrap(note, Cols(inner));
    size_t longest = 0;
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    const int h = int(lines.size()) * kCellH + 2 * kPad;
    const int top = o.height - kMargin - h;
    // A note too tall is dropped entirely, not cut, and `bottom` stays put so that the help gets
    // its room.
    if (top < kMargin) {
      o.whole = false;
    } else {
      // One pixel less each way, since every cell ends in a blank column and a blank row; the
      // border then looks equally wide on all sides.
      c.Fill(kMargin, top, int(longest) * kCellW + 2 * kPad - 1, h - 1, kBacking);
      for (size_t i = 0; i < lines.size(); ++i)
        c.Text(kMargin + kPad, top + kPad + int(i) * kCellH, lines[i]);
      bottom = top - kMargin;
    }
  }
  if (help.empty()) return;
  // The help: each key's names, and what it does wrapped in a column beside
  // them; names longer than that column's place push their first line on
  // (or, past half the width, below them).  The column stands where the
  // help takes the fewest lines.
  struct Row {
    std::string keys, what;
    int first = 0;  // the column of the first line of `what`; -1: on the next line
    std::vector<std::string> lines;
  };
  std::vector<Row> rows;
  size_t keys_w = 0;
  // `at` ends up one past the size after the last line, which ends the loop; a final newline only
  // yields an empty line, skipped below.
  for (size_t at = 0; at <= help.size();) {
    size_t end = help.find('\n', at);
    if (end == std::string::npos) end = help.size();
    const std::string line = help.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    Row r;
    // Without a tab, substr takes the whole line as the keys and `what` stays empty.
    r.keys = line.substr(0, tab);
    if (tab != std::string::npos) r.what = line.substr(tab + 1);
    keys_w = std::max(keys_w, r.keys.size());
    rows.push_back(std::move(r));
  }
  const int cols = Cols(inner);
  // Laid out with the column at `col`: the lines it takes.
  auto lay = [&](int col) {
    int lines = 0;
    for (Row& r : rows) {
      const int after = int(r.keys.size()) + 1;
      // With 52 columns and `col` at 12, keys of 5 characters start their text at 12, keys of 20
      // at 21, and keys of 30 (31 is past 26) on the next line.
      r.first = std::max(col, after) <= cols / 2 ? std::max(col, after) : -1;
      r.lines.clear();
      if (!r.what.empty()) {
        // The first line as long as its place leaves, the others the column's.
        const int first_cols = cols - (r.first < 0 ? col : r.first);
        r.lines = Wrap(r.what, first_cols);
        if (r.lines.size() > 1) {
          std::string rest = r.what.substr(std::min(r.what.size(), r.lines[0].size() + 1));
          std::vector<std::string> more = Wrap(rest, std::max(1, cols - col));
          r.lines.resize(1);
          r.lines.insert(r.lines.end(), more.begin(), more.end());
        }
      }
      // Has to count just as the drawing loop at the end advances: keys alone take one line, and
      // keys with their text below take one more than the text.
      lines += (r.first < 0 ? 1 : 0) + std::max<int>(r.first < 0 ? 0 : 1, int(r.lines.size()));
    }
    return lines;
  };
  int col = std::min<int>(int(keys_w) + kGap, std::max(1, cols / 2)), lines = lay(col);
  // Tries each narrower column down to 4; the strict comparison keeps the widest among equals.
  for (int c2 = col - 1; c2 >= 4; --c2)
    if (const int n = lay(c2); n < lines) lines = n, col = c2;
  // Needed again: the rows still hold the layout of the last column tried, not of the best.
  lines = lay(col);
  int widest = 0;
  for (const Row& r : rows) {
    widest = std::max(widest, int(r.keys.size()));
    for (size_t i = 0; i < r.lines.size(); ++i)
      widest = std::max(widest, (i == 0 && r.first >= 0 ? r.first : col) + int(r.lines[i].size()));
  }
  const int room = bottom - kMargin;  // from the top margin to above the note
  // Lines closer together (no blank row between them) rather than cut.
  const int pitch = lines * kCellH <= room - 2 * kPad ? kCellH : kCellH - 1;
  // The room can be negative under a tall note, hence the floor of 0.
  int fits = std::min(lines, std::max(0, (room - 2 * kPad) / pitch));
  if (fits < lines) o.whole = false;
  // Also taken when the help held only newlines; no bare backing is drawn.
  if (fits == 0) return;
  const int w = std::min(widest * kCellW + 2 * kPad - 1, o.width - 2 * kMargin),
            h = fits * pitch + 2 * kPad - 1;
  const int left = (o.width - w) / 2, top = kMargin + (room - h) / 2;
  c.Fill(left, top, w, h, kBacking);
  int line = 0;
  for (const Row& r : rows) {
    if (line >= fits) break;
    c.Text(left + kPad, top + kPad + line * pitch, r.keys);
    // Otherwise `line` stays, so that the text's first line lands beside the keys.
    if (r.first < 0 || r.lines.empty()) ++line;
    for (size_t i = 0; i < r.lines.size() && line < fits; ++i, ++line) {
      const int at = i == 0 && r.first >= 0 ? r.first : col;
      c.Text(left + kPad + at * kCellW, top + kPad + line * pitch, r.lines[i]);
    }
  }
}

// `out` needs height * factor rows of at least width * factor pixels, and `pitch` counts pixels,
// not bytes. The backing is computed from what is already there, so blending twice onto the same
// picture darkens it twice.
void BlendOverlay(const Overlay& o, int factor, uint32_t* out, size_t pitch) {
  if (o.empty || factor < 1) return;
  for (int y = 0; y < o.height; ++y) {
    const uint8_t* src = o.px.data() + size_t(y) * o.width;
    for (int x = 0; x < o.width; ++x) {
      if (src[x] == kClear) continue;
      for (int dy = 0; dy < factor; ++dy) {
        uint32_t* p = out + (size_t(y) * factor + dy) * pitch + size_t(x) * factor;
        // The shift quarters all three channels at once, and the mask drops the bits that slid in
        // from the channel above: 0xFF8040 becomes 0x3FE010, then 0x3F2010.
        for (int dx = 0; dx < factor; ++dx) p[dx] = src[x] == kInk ? 0xFFFFFFu : (p[dx] >> 2) & 0x3F3F3Fu;
      }
    }
  }
}

// Not scaled, unlike BlendOverlay. With only black, white and fully clear pixels, the values are
// the same for straight and premultiplied alpha.
void OverlayArgb(const Overlay& o, std::vector<uint32_t>& out) {
  out.resize(o.px.size());
  for (size_t i = 0; i < o.px.size(); ++i)
    out[i] = o.px[i] == kInk ? 0xFFFFFFFFu : o.px[i] == kBacking ? 0xC0000000u : 0;
}

}  // namespace vpc::dev
