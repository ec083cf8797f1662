// The decoders' wide-store paths against a packet-by-packet decoder written
// plainly here, on random payloads shaped like real ones and on the corners
// the wide paths treat apart: runs of every size from 0 to 128, runs that go
// on past column 319 or stop at the page's end, skips of 0, lines 199/200,
// payloads cut anywhere and payloads that fill the scratch buffer.  Both
// pages must end byte-exact.
#include <functional>
#include <random>
#include <vector>

#include "tests/engine/decoding.h"

namespace hotpaths {
namespace {

using namespace Brenmoor;
using dectest::Bytes;

// ---------------------------------------------------------------- reference
struct Pages {
  std::vector<uint8_t> p[2];
  uint16_t height = 200;
  uint8_t* Line(uint32_t y) {
    if (y >= height || y >= 400) return nullptr;
    return y < 200 ? p[0].data() : p[1].data();
  }
};

uint32_t Room(uint32_t pos, uint32_t n) {
  if (pos >= 64000) return 0;
  return n < 64000 - pos ? n : 64000 - pos;
}
void Put(uint8_t* page, uint32_t pos, const uint8_t* s, uint32_t n) {
  for (uint32_t k = 0; k < Room(pos, n); ++k) page[pos + k] = s[k];
}
void Fill(uint8_t* page, uint32_t pos, uint8_t v, uint32_t n) {
  for (uint32_t k = 0; k < Room(pos, n); ++k) page[pos + k] = v;
}
void kPairs(uint8_t* page, uint32_t pos, uint8_t a, uint8_t b, uint32_t n) {
  for (uint32_t k = 0; k < Room(pos, n); ++k) page[pos + k] = (k & 1) ? b : a;
}
uint32_t Start(uint32_t y) { return (y % 200) * 320; }

void RefBrun(Pages& pg, const Bytes& d) {
  const uint32_t len = uint32_t(d.size());
  const uint32_t lines = pg.height < 400 ? pg.height : 400;
  uint32_t i = 0;
  for (uint32_t y = 0; y < lines; ++y) {
    if (i >= len) return;
    uint8_t* page = pg.Line(y);
    uint32_t pos = Start(y);
    for (unsigned k = d[i++]; k > 0; --k) {
      if (i >= len) return;
      const int8_t s = int8_t(d[i++]);
      if (s > 0) {
        if (i >= len) return;
        if (page) Fill(page, pos, d[i], uint32_t(s));
        ++i;
        pos += uint32_t(s);
      } else if (s < 0) {
        const uint32_t n = uint32_t(-s);
        if (i + n > len) return;
        if (page) Put(page, pos, &d[i], n);
        i += n;
        pos += n;
      }
    }
  }
}

void RefLC(Pages& pg, const Bytes& d) {
  const uint32_t len = uint32_t(d.size());
  if (len < 4) return;
  const uint32_t first = d[0] | (d[1] << 8), count = d[2] | (d[3] << 8);
  uint32_t i = 4;
  for (uint32_t y = first; y < first + count; ++y) {
    uint8_t* page = pg.Line(y);
    if (!page || i >= len) return;
    uint32_t pos = Start(y);
    for (unsigned k = d[i++]; k > 0; --k) {
      if (i + 2 > len) return;
      pos += d[i];
      const int8_t s = int8_t(d[i + 1]);
      i += 2;
      if (s > 0) {
        if (i + uint32_t(s) > len) return;
        Put(page, pos, &d[i], uint32_t(s));
        i += uint32_t(s);
        pos += uint32_t(s);
      } else if (s < 0) {
        if (i >= len) return;
        Fill(page, pos, d[i++], uint32_t(-s));
        pos += uint32_t(-s);
      }
    }
  }
}

void RefDelta(Pages& pg, const Bytes& d) {
  const uint32_t len = uint32_t(d.size());
  if (len < 2) return;
  uint32_t lines = d[0] | (d[1] << 8), i = 2, y = 0;
  while (lines > 0) {
    uint8_t* page = pg.Line(y);
    if (!page || i + 2 > len) return;
    const uint16_t w = uint16_t(d[i] | (d[i + 1] << 8));
    i += 2;
    if ((w & 0xC000) == 0xC000) {
      y += 65536u - w;
      continue;
    }
    if (w & 0x8000) {
      page[Start(y) + 319] = uint8_t(w);
      continue;
    }
    --lines;
    uint32_t pos = Start(y);
    for (uint32_t k = w; k > 0; --k) {
      if (i + 2 > len) return;
      pos += d[i];
      const int8_t c = int8_t(d[i + 1]);
      i += 2;
      if (c == 0) break;
      const uint32_t n = 2 * uint32_t(c > 0 ? c : -c);
      if (c > 0) {
        if (i + n > len) return;
        Put(page, pos, &d[i], n);
        i += n;
      } else {
        if (i + 2 > len) return;
        kPairs(page, pos, d[i], d[i + 1], n);
        i += 2;
      }
      pos += n;
    }
    ++y;
  }
}

// ---------------------------------------------------------------- payloads
struct Gen {
  std::mt19937 rng;
  explicit Gen(uint32_t seed) : rng(seed) {}
  uint32_t U(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }
  // Mostly short runs, some of the extreme sizes.
  uint32_t RunSize(uint32_t max) {
    const uint32_t r = U(0, 9);
    if (r < 6) return U(1, 17);
    if (r < 8) return U(1, max);
    return r == 8 ? max : U(max - 2, max);
  }
  void Bytes_(Bytes& out, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) out.push_back(uint8_t(U(0, 255)));
  }
  // wide: lines whose runs reach far past 320 bytes.
  Bytes Brun(uint32_t lines, bool wide) {
    Bytes out;
    for (uint32_t y = 0; y < lines; ++y) {
      const uint32_t packets = wide ? U(0, 255) : U(0, 40);
      out.push_back(uint8_t(packets));
      for (uint32_t k = 0; k < packets; ++k) {
        const uint32_t r = U(0, 20);
        if (r == 0) {
          out.push_back(0);
        } else if (r < 11) {
          out.push_back(uint8_t(RunSize(127)));
          out.push_back(uint8_t(U(0, 255)));
        } else {
          const uint32_t n = RunSize(128);
          out.push_back(uint8_t(-int(n)));
          Bytes_(out, n);
        }
      }
    }
    return out;
  }
  Bytes LC(uint32_t first, uint32_t count) {
    Bytes out;
    flicw::Put16(out, uint16_t(first));
    flicw::Put16(out, uint16_t(count));
    for (uint32_t y = 0; y < count; ++y) {
      const uint32_t packets = U(0, 9) == 0 ? U(0, 255) : U(0, 30);
      out.push_back(uint8_t(packets));
      for (uint32_t k = 0; k < packets; ++k) {
        out.push_back(uint8_t(U(0, 3) == 0 ? U(0, 255) : U(0, 6)));
        const uint32_t r = U(0, 20);
        if (r == 0) {
          out.push_back(0);
        } else if (r < 11) {
          out.push_back(uint8_t(-int(RunSize(128))));
          out.push_back(uint8_t(U(0, 255)));
        } else {
          const uint32_t n = RunSize(127);
          out.push_back(uint8_t(n));
          Bytes_(out, n);
        }
      }
    }
    return out;
  }
  Bytes Delta(uint32_t lines) {
    Bytes out;
    flicw::Put16(out, uint16_t(lines));
    for (uint32_t y = 0; y < lines; ++y) {
      if (U(0, 5) == 0) flicw::Put16(out, uint16_t(65536 - U(1, 3)));     // skip lines
      if (U(0, 5) == 0) flicw::Put16(out, uint16_t(0x8000 | U(0, 255)));  // last pixel
      const uint32_t packets = U(0, 9) == 0 ? U(0, 200) : U(0, 20);
      const bool ended = U(0, 4) == 0;  // a count of 0 ends the line early
      flicw::Put16(out, uint16_t(packets + (ended ? 3 : 0)));
      for (uint32_t k = 0; k < packets; ++k) {
        out.push_back(uint8_t(U(0, 3) == 0 ? U(0, 255) : U(0, 6)));
        if (U(0, 1)) {
          out.push_back(uint8_t(-int(RunSize(128))));
          Bytes_(out, 2);
        } else {
          const uint32_t n = RunSize(127);
          out.push_back(uint8_t(n));
          Bytes_(out, 2 * n);
        }
      }
      if (ended) {
        out.push_back(0);
        out.push_back(0);
      }
    }
    return out;
  }
};

// ---------------------------------------------------------------- the check
class WidePaths : public dectest::Decoding {
 protected:
  // Decodes `payload` with the engine and with the reference from the same
  // starting pages and compares both pages whole.
  void Same(uint16_t type, uint16_t height, const Bytes& payload, const std::string& what) {
    ASSERT_LE(payload.size(), BufSize) << what;
    Pattern();
    lines = height;
    Pages ref;
    ref.height = height;
    ref.p[0].assign(page1, page1 + TwkUnit::kPageSize);
    ref.p[1].assign(page2, page2 + TwkUnit::kPageSize);
    // Bytes past the payload in the scratch buffer must never reach a page.
    std::memset(data, 0xEE, BufSize);
    Decode(type, payload);
    switch (type) {
      case FLI_BRUN:
        RefBrun(ref, payload);
        break;
      case FLI_LC:
        RefLC(ref, payload);
        break;
      default:
        RefDelta(ref, payload);
        break;
    }
    for (int p = 0; p < 2; ++p) {
      const uint8_t* got = p == 0 ? page1 : page2;
      for (uint32_t n = 0; n < TwkUnit::kPageSize; ++n) {
        if (got[n] != ref.p[p][n]) {
          ADD_FAILURE() << what << ": page " << p << " line " << n / 320 << " column " << n % 320 << " is "
                        << int(got[n]) << ", should be " << int(ref.p[p][n]);
          return;
        }
      }
    }
  }

  // The payload whole and cut at a few random lengths.
  void SameWholeAndCut(Gen& g, uint16_t type, uint16_t height, Bytes payload, const std::string& what) {
    // No more than the scratch buffer holds.
    if (payload.size() > BufSize) payload.resize(BufSize);
    Same(type, height, payload, what + " whole");
    for (int c = 0; c < 3 && payload.size() > 1; ++c) {
      const size_t cut = g.U(1, uint32_t(payload.size() - 1));
      Same(type, height, Bytes(payload.begin(), payload.begin() + cut),
           what + " cut at " + std::to_string(cut));
    }
  }
};

TEST_F(WidePaths, BrunMatchesThePlainDecoder) {
  Gen g(11);
  for (int round = 0; round < 40; ++round) {
    const uint16_t height = round % 2 ? 400 : 200;
    const std::string what = "round " + std::to_string(round) + " height " + std::to_string(height);
    SameWholeAndCut(g, FLI_BRUN, height, g.Brun(height, false), what);
    // Few lines of many long runs: lines that run on to the page's end.
    SameWholeAndCut(g, FLI_BRUN, height, g.Brun(g.U(1, 3), true), what + " wide");
  }
}

TEST_F(WidePaths, LineCompressedMatchesThePlainDecoder) {
  Gen g(12);
  // First lines at the top, around the page boundary and near the last line.
  const uint32_t firsts[] = {0, 1, 150, 198, 199, 200, 201, 380, 397};
  for (int round = 0; round < 40; ++round) {
    const uint16_t height = round % 2 ? 400 : 200;
    const uint32_t first = firsts[round % 9];
    const Bytes p = g.LC(first, g.U(1, 60));
    SameWholeAndCut(g, FLI_LC, height, p,
                    "round " + std::to_string(round) + " first " + std::to_string(first));
  }
}

TEST_F(WidePaths, DeltaMatchesThePlainDecoder) {
  Gen g(13);
  for (int round = 0; round < 40; ++round) {
    const uint16_t height = round % 2 ? 400 : 200;
    SameWholeAndCut(g, FLI_DELTA, height, g.Delta(g.U(1, height)), "round " + std::to_string(round));
  }
}

// Payloads that end within a rounded-up run of the scratch buffer's end:
// the 16-byte loads read into the slack after it and never past it (the
// sanitizer build sees it), and the pictures are still the same.
TEST_F(WidePaths, PayloadsFillingTheScratchBufferMatch) {
  Gen g(14);
  struct Case {
    const char* name;
    uint16_t type;
    std::function<Bytes()> make;
  };
  const std::vector<Case> cases = {
      {"brun", FLI_BRUN,
       [&] {
         // Lines of two literal runs of 128: 400 of them would need more
         // than the buffer, so the payload is cut near its end.
         Bytes out;
         for (int y = 0; y < 400; ++y) {
           out.push_back(2);
           for (int k = 0; k < 2; ++k) {
             out.push_back(0x80);
             g.Bytes_(out, 128);
           }
         }
         out.resize(BufSize - g.U(0, 20));
         return out;
       }},
      {"lc", FLI_LC,
       [&] {
         Bytes out = g.LC(0, 400);
         out.resize(BufSize - g.U(0, 20));
         return out;
       }},
      {"delta", FLI_DELTA,
       [&] {
         Bytes out = g.Delta(400);
         while (out.size() < BufSize) out = g.Delta(400);
         out.resize(BufSize - g.U(0, 20));
         return out;
       }},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 4; ++round)
      Same(c.type, 400, c.make(), std::string(c.name) + " " + std::to_string(round));
  }
}

}  // namespace
}  // namespace hotpaths
