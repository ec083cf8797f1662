// The decoders proper and what they share.  Each takes its payload, a
// bounded reader over the scratch buffer, and its target (the pages and the
// line count, taken once per chunk); the system's names in Brenmoor.h take
// the payload out of the frame and call them.  Internal to the engine.
//
// The bounds rule, for all of them: a read that would pass the payload's end
// ends the chunk (what came before stays), and no write leaves a page.
#pragma once

#include <cstdint>
#include <cstring>

#include "display/TwkUnit.h"
#include "engine/Brenmoor.h"
#include "platform/rtl/reader.h"

namespace Brenmoor {

using rtl::Reader;
using TwkUnit::kPageSize;

// ---- the decoders proper
// Each component v of the payload is stored as level[v]: the system's DAC
// takes 6 bits (Levels6), a picture of the file's own colours 8 (Levels8).
using Levels = uint8_t[256];
void ColorMap(Reader in, const Levels& level, uint8_t pal[256][3]);
// v >> shift: the system's rule, 64-level maps as they are (shift 0) and
// 256-level maps cut to 6 bits (shift 2).
const Levels& SystemLevels(unsigned shift);
// 8-bit colours: 256-level components as they are (bits 8), 64-level ones
// widened as a DAC shows them, (v << 2) | (v >> 4) (bits 6).
const Levels& FileLevels(unsigned bits);
void RunLength(Reader in, const Target& to);
void LineCompressed(Reader in, const Target& to);
void DeltaCompressed(Reader in, const Target& to);
// The payload's bytes into the picture's lines, as many as it holds, up to
// the whole picture.
void Copy(Reader in, const Target& to);
// One chunk of a picture of any size, outside the system's playback: its
// payload in `in` (followed by kBufSlack bytes the wide loads may read),
// into `to`, colour maps into `pal` in the file's own 8-bit colours.  The
// postage stamp and types no decoder knows are passed over.
void DecodeChunk(uint16_t type, Reader in, const Target& to, uint8_t pal[256][3]);

// Moves the read position on by `length` when the frame holds that many
// bytes; otherwise nothing moves, as with a refused GetBlock.
inline void PassOver(uint32_t length) {
  if (CurrentFrame == nullptr || Offset < 0) return;
  if (int64_t(Offset) + length > CurrentFrame->FrameSize) return;
  Offset += int32_t(length);
}

// Takes the payload into `data` and points `in` at it.  False means there is
// nothing to decode: a payload the frame does not hold (GetBlock refuses, so
// `data` still holds an earlier chunk's bytes and must not be decoded), or
// one longer than the scratch buffer, which is passed over whole so that the
// next chunk header is still found after it.
inline bool TakePayload(uint16_t length, Reader& in) {
  if (data == nullptr) return false;
  if (length > BufSize) {
    PassOver(length);
    return false;
  }
  if (!GetBlock(data, length)) return false;
  in = Reader(data, length);
  return true;
}

// The bytes of one page of the target.
inline uint32_t PageBytes(const Target& to) { return to.width * to.pageLines; }

// The page that holds picture line y, or nullptr when the line lies at or
// past the picture's height (or its page is not there): such a line takes
// no pixel.
inline uint8_t* PageOfLine(const Target& to, uint32_t y) {
  if (y >= to.lines || y >= 2 * to.pageLines) return nullptr;
  return y < to.pageLines ? to.page1 : to.page2;
}

// Where line y starts in its page; y lies below 2 * pageLines (PageOfLine).
inline uint32_t LineStart(const Target& to, uint32_t y) {
  return (y < to.pageLines ? y : y - to.pageLines) * to.width;
}

// Runs are placed by a running byte offset into the page and are not clipped
// at the line's last column (they go on in the next line of the same page);
// a run that would pass the end of the page (`size` bytes) is cut there.
inline uint32_t RoomFor(uint32_t size, uint32_t pos, uint32_t n) {
  if (pos >= size) return 0;
  const uint32_t left = size - pos;
  return n < left ? n : left;
}

inline void PutRun(uint8_t* page, uint32_t size, uint32_t pos, const uint8_t* src, uint32_t n) {
  n = RoomFor(size, pos, n);
  if (n) std::memcpy(page + pos, src, n);
}

inline void FillRun(uint8_t* page, uint32_t size, uint32_t pos, uint8_t v, uint32_t n) {
  n = RoomFor(size, pos, n);
  if (n) std::memset(page + pos, v, n);
}

// n bytes alternating a, b, a, ... from pos (a cut may end on a).
inline void FillPairRun(uint8_t* page, uint32_t size, uint32_t pos, uint8_t a, uint8_t b, uint32_t n) {
  n = RoomFor(size, pos, n);
  uint8_t* d = page + pos;
  const uint16_t w = uint16_t(a | (b << 8));
  uint32_t k = 0;
  for (; k + 2 <= n; k += 2) std::memcpy(d + k, &w, 2);
  if (k < n) d[k] = a;
}

// ---- Fast paths for runs of the common sizes.
//
// Packets are short (mostly under 16 bytes), of every size and of both
// kinds in no order, so a memcpy/memset call per packet spends its time in
// mispredicted branches.  Instead a run is written 16 bytes at a time,
// rounding the run up, literal or repeated alike (the choice is a mask, not
// a branch), and what a rounded-up run wrote past its end is covered again.
// Only the decoders' own buffers are read past a run, never a page, and no
// page byte outside a run changes.

constexpr uint32_t Wide = 16;

typedef uint8_t V16 __attribute__((vector_size(16)));
typedef uint64_t Q16 __attribute__((vector_size(16)));

inline V16 Load16(const uint8_t* s) {
  V16 v;
  std::memcpy(&v, s, Wide);
  return v;
}

inline void Store16(uint8_t* d, V16 v) { std::memcpy(d, &v, Wide); }

// n bytes at d, rounded up to a multiple of 16: the bytes at s when `lit`,
// else s[0] (Unit 1) or the pair s[0], s[1] (Unit 2) over and over.  Reads
// up to 16 * ceil(n / 16) bytes at s in both cases.
template <int Unit>
inline void WideRun(uint8_t* d, const uint8_t* s, uint32_t n, bool lit) {
  uint64_t f;
  if constexpr (Unit == 1) {
    f = s[0] * 0x0101010101010101ull;
  } else {
    f = (s[0] | (uint64_t(s[1]) << 8)) * 0x0001000100010001ull;
  }
  const uint64_t mq = 0 - uint64_t(lit);
  const V16 fill = (V16)(Q16{f, f});
  const V16 m = (V16)(Q16{mq, mq});
  const V16 keep = fill & ~m;
  Store16(d, (Load16(s) & m) | keep);
  for (uint32_t k = Wide; k < n; k += Wide) Store16(d + k, (Load16(s + k) & m) | keep);
}

// The scratch buffer is followed by kBufSlack bytes (Brenmoor.h), so these
// loads may read up to 16 * ceil(n / 16) bytes from anywhere inside a
// payload: one packet reads at most 256 (a word-delta pair run of 128).
static_assert(kBufSlack >= 256, "the 16-byte loads of a run need the slack");

// One line's writer: runs go out 16 bytes at a time while they end
// `Wide` bytes short of the saved bytes; the 16 bytes after such a run are
// put back from the saved copy.  Runs nearer the page's end (or past the
// saved bytes) are written exactly.  A value held in a local, so no page
// store makes the loop load its fields again.
struct Line {
  uint8_t* page;
  const uint8_t* snap;  // the saved bytes, from page offset `start` on
  uint32_t start;
  uint32_t wideEnd;  // a run ending at or before this is written wide
  uint32_t size;     // the page's bytes

  // n bytes at pos: the n bytes at s when `lit`, else s[0] (Unit 1) or the
  // pair s[0], s[1] (Unit 2) over and over.  Positions only grow within a
  // line, so pos >= start holds.
  template <int Unit>
  void Run(uint32_t pos, const uint8_t* s, uint32_t n, bool lit) const {
    // An empty run writes nothing (a line shorter than 16 bytes has no room
    // for one wide store).
    if (n != 0 && pos + n <= wideEnd) {
      WideRun<Unit>(page + pos, s, n, lit);
      Store16(page + pos + n, Load16(snap + (pos + n - start)));
    } else if (lit) {
      PutRun(page, size, pos, s, n);
    } else if (n) {
      if constexpr (Unit == 1) {
        FillRun(page, size, pos, s[0], n);
      } else {
        FillPairRun(page, size, pos, s[0], s[1], n);
      }
    }
  }
};

// The page bytes of one line (and a little of the next) as they stood before
// the line's packets: after a rounded-up run the bytes past its end are put
// back from here.  LC and word-delta lines skip, so what lies after a run
// must keep the page's value.  Positions only grow within a line, so no
// byte put back was written by the line before.  LC and word delta both
// write their lines through it.
//
// The next line's bytes are saved when a line begins, so that they are long
// in the cache and out of the store queue when that line reads them (saving
// them just before use stalls the first loads on the copy's stores).
// The widest line a target may have, and the saved bytes of one.
constexpr uint32_t kMaxWidth = 65535;
constexpr uint32_t kMaxSnapBytes = kMaxWidth + 2 * Wide;
// The two saved lines, the line's and the next's: module-wide (a wide
// picture's would not fit on a small stack), used by one decoder at a time.
inline uint8_t SnapBuf[2][kMaxSnapBytes];

struct LineWriter {
  uint8_t (*snaps)[kMaxSnapBytes] = SnapBuf;
  uint32_t width, size, snapBytes;  // the target's line, page and saved bytes
  uint32_t start = 0;               // page offset of the current line's saved bytes
  // The next line's saved bytes, when they still are the page's.
  const uint8_t* aheadPage = nullptr;
  uint32_t aheadStart = 0;
  int cur = 0;

  explicit LineWriter(const Target& to)
      : width(to.width), size(PageBytes(to)), snapBytes(to.width + 2 * Wide) {}

  uint32_t SavedAt(uint32_t lineStart) const {
    const uint32_t left = size - lineStart;
    return left < snapBytes ? left : snapBytes;
  }

  static void Save(uint8_t* to, const uint8_t* from, uint32_t n) {
    // 16-byte moves: a string move here costs more than the line.  The
    // empty asm keeps the compiler from turning the loop back into one
    // (without SSE2, in the web build, there is no register to name).
    uint32_t k = 0;
    for (; k + Wide <= n; k += Wide) {
      V16 v = Load16(from + k);
#if defined(__SSE2__)
      asm("" : "+x"(v));
#endif
      Store16(to + k, v);
    }
    if (k < n) std::memcpy(to + k, from + k, n - k);
  }

  // A line's packets begin at `lineStart` of page `p`.
  Line Begin(uint8_t* p, uint32_t lineStart) {
    if (!(aheadPage == p && aheadStart == lineStart)) {
      cur ^= 1;
      Save(snaps[cur], p + lineStart, SavedAt(lineStart));
    }
    const uint32_t saved = SavedAt(lineStart);
    // A line shorter than one wide store writes every run exactly.
    const uint32_t wideEnd = saved >= Wide ? lineStart + saved - Wide : 0;
    const Line line{p, snaps[cur], lineStart, wideEnd, size};
    start = lineStart;
    cur ^= 1;
    const uint32_t next = lineStart + width;
    if (next < size) {
      Save(snaps[cur], p + next, SavedAt(next));
      aheadPage = p;
      aheadStart = next;
    } else {
      aheadPage = nullptr;
    }
    return line;
  }

  // The line's packets ended at `pos`: runs that went on into the next line
  // changed bytes saved for it.
  void End(uint32_t pos) {
    if (pos > start + width) aheadPage = nullptr;
  }

  // A single byte written outside any run.
  void Poke(uint8_t* p, uint32_t at, uint8_t v) {
    p[at] = v;
    if (aheadPage == p && at >= aheadStart && at < aheadStart + snapBytes) snaps[cur][at - aheadStart] = v;
  }
};

// BRUN lines are contiguous (no skips), so a line is built in LineBuf with
// rounded-up runs and then copied into the page up to where its runs ended.
// A line's runs reach at most 255 * 127 bytes (+ one rounding): more than
// that is never needed, so runs are written whether the page takes them or
// not and cut when copied.  (Its size is the display's page, more than that.)
inline uint8_t LineBuf[kPageSize + 128];

}  // namespace Brenmoor
