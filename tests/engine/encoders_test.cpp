// The chunk encoders round-trip through the decoders: encode, decode into
// pages that hold the earlier picture (or garbage), compare.
#include <functional>

#include "tests/engine/decoding.h"
#include "tools/flicwriter/encode.h"

namespace dectest {
namespace {

using namespace Brenmoor;

// Linear congruential generator with state modulo 2^32. One seed gives one sequence, so a picture
// can be built twice and a failure repeats.
struct Rng {
  uint32_t s;
  uint32_t operator()() { return s = s * 1664525u + 1013904223u; }
  uint8_t Byte() { return uint8_t((*this)() >> 24); }
};

using Picture = Bytes;
Picture Blank(int lines, uint8_t v = 0) { return Picture(size_t(lines) * 320, v); }

// Busy lines (noise, pixel pairs) only every so often, so that byte-run
// payloads stay within the 64000-byte buffer in both heights.
int BusyStep(int lines) { return lines / 100; }

// Pictures with the shapes that matter to run-length coding: solid areas,
// noise, stripes, lone pixels, changes at the last column and line.
struct Shape {
  const char* name;
  std::function<Picture(int lines, uint32_t seed)> make;
};
// The order counts: two tests below pick the noise picture as Shapes()[1].
std::vector<Shape> Shapes() {
  return {
      {"solid", [](int l, uint32_t s) { return Blank(l, uint8_t(s)); }},
      {"noise_half",
       [](int l, uint32_t s) {
         Rng r{s};
         Picture p = Blank(l, 3);
         // The step is 2 for 200 lines and 4 for 400, so both heights get 100 noisy lines, 32000
         // bytes that barely compress. Fewer than 100 lines would make the step 0 and the loop
         // endless.
         for (int y = 0; y < l; y += BusyStep(l))
           for (int x = 0; x < 320; ++x) p[size_t(y) * 320 + x] = r.Byte();
         return p;
       }},
      {"low_entropy",
       [](int l, uint32_t s) {
         Rng r{s};
         Picture p = Blank(l);
         for (int y = 0; y < l; y += BusyStep(l))
           for (int x = 0; x < 320; ++x) p[size_t(y) * 320 + x] = uint8_t(r() >> 30);
         return p;
       }},
      {"stripes_and_pairs",
       [](int l, uint32_t s) {
         Picture p = Blank(l);
         // Stripe width goes through 8 to 14 from line to line and the colours are 0, 40 and 80.
         // Busy lines add 0 and 7 in turn, which leaves no two equal neighbours within them.
         for (int y = 0; y < l; ++y)
           for (int x = 0; x < 320; ++x)
             p[size_t(y) * 320 + x] =
                 uint8_t(((x / (8 + (y + s) % 7)) % 3) * 40 + (y % BusyStep(l) == 0 ? (x % 2) * 7 : 0));
         return p;
       }},
      {"runs_of_every_length",
       [](int l, uint32_t s) {
         Rng r{s};
         Picture p = Blank(l);
         size_t k = 0;
         while (k < p.size()) {
           // Runs of 1 to 300 pixels flow over line ends, since k counts through the whole
           // picture; a coder that works by lines has to split them there.
           const size_t n = 1 + r() % 300;
           const uint8_t v = r.Byte();
           for (size_t i = 0; i < n && k < p.size(); ++i) p[k++] = v;
         }
         return p;
       }},
  };
}

// Edits of a picture for the delta encoders.
struct Edit {
  const char* name;
  std::function<void(Picture&, int lines, Rng&)> apply;
};
std::vector<Edit> Edits() {
  return {
      {"none", [](Picture&, int, Rng&) {}},
      {"lone_pixels",
       [](Picture& p, int, Rng& r) {
         for (int k = 0; k < 200; ++k) p[r() % p.size()] ^= 0x5A;
       }},
      {"last_column_and_line",
       [](Picture& p, int l, Rng&) {
         for (int y = 0; y < l; y += 3) p[size_t(y) * 320 + 319] ^= 1;
         for (int x = 0; x < 320; x += 5) p[size_t(l - 1) * 320 + x] ^= 2;
       }},
      {"far_right_only",  // skips longer than a byte can say
       [](Picture& p, int l, Rng&) {
         for (int y = 0; y < l; y += 2) p[size_t(y) * 320 + 300] = 0xEE, p[size_t(y) * 320 + 301] = 0xEF;
       }},
      {"odd_column_spans",
       [](Picture& p, int l, Rng& r) {
         for (int y = 10; y < l; y += 9) {
           // x0 is odd, 1 to 199, and n is 1 to 60, so spans begin off a word boundary and end at
           // either parity, which a coder of pixel pairs must round out.
           const int x0 = 1 + 2 * int(r() % 100), n = 1 + int(r() % 60);
           for (int x = x0; x < x0 + n && x < 320; ++x) p[size_t(y) * 320 + x] = uint8_t(x);
         }
       }},
      {"block_moves",
       [](Picture& p, int l, Rng& r) {
         // The block stays inside the picture: with 400 lines y0 is at most 199 and the last row
         // 199 + 132 = 331; x0 is at most 199, so the last column is at most 298.
         const int y0 = int(r() % uint32_t(l / 2)), x0 = int(r() % 200);
         for (int y = y0; y < y0 + l / 3; ++y)
           for (int x = x0; x < x0 + 100; ++x) p[size_t(y) * 320 + x] = uint8_t(y + 17);
       }},
      {"one_line_past_page_1",
       [](Picture& p, int l, Rng&) { p[size_t(l > 200 ? 200 : l - 1) * 320] ^= 0xFF; }},
  };
}

class Encoders : public Decoding {
 protected:
  // Lays a picture over the two 64000-byte pages, 200 lines on each. A 200-line picture leaves
  // page2 as it was, and Holds does not look at it then.
  void Load(const Picture& pic) {
    std::memcpy(page1, pic.data(), 64000);
    if (pic.size() > 64000) std::memcpy(page2, pic.data() + 64000, 64000);
  }
  ::testing::AssertionResult Holds(const Picture& pic) {
    for (size_t n = 0; n < pic.size(); ++n) {
      const uint8_t got = n < 64000 ? page1[n] : page2[n - 64000];
      if (got != pic[n])
        return ::testing::AssertionFailure()
               << "line " << n / 320 << " column " << n % 320 << ": " << int(got) << " want " << int(pic[n]);
    }
    return ::testing::AssertionSuccess();
  }
  // Decodes a payload over what Load put on the pages; the test then calls Holds. The ASSERT
  // leaves this function but not the calling test, so after an oversized payload Holds still runs.
  void RoundTrip(uint16_t type, const Bytes& payload, const std::string& what) {
    ASSERT_LE(payload.size(), BufSize) << what;
    EXPECT_EQ(Decode(type, payload), int32_t(payload.size())) << what;
  }
};

TEST_F(Encoders, ByteRunPaintsThePicture) {
  for (int lines : {200, 400})
    for (const Shape& s : Shapes())
      for (uint32_t seed : {1u, 77u}) {
        this->lines = uint32_t(lines);
        const Picture pic = s.make(lines, seed);
        // The pages must start with something other than pic, or a decoder that wrote nothing
        // would pass. Seed + 5 gives another picture of the same shape; 0x99 is the fallback when
        // the seed makes no difference.
        Load(s.make(lines, seed + 5) == pic ? Blank(lines, 0x99) : s.make(lines, seed + 5));
        const std::string what = std::string(s.name) + "/" + std::to_string(lines);
        RoundTrip(FLI_BRUN, flicw::EncodeBrun(pic.data(), lines), what);
        EXPECT_TRUE(Holds(pic)) << what;
      }
}

TEST_F(Encoders, DeltasTurnOnePictureIntoTheNext) {
  for (int lines : {200, 400})
    for (const Shape& s : Shapes())
      for (const Edit& e : Edits()) {
        this->lines = uint32_t(lines);
        Rng r{uint32_t(lines) + 3};
        const Picture prev = s.make(lines, 9);
        Picture next = prev;
        e.apply(next, lines, r);
        const std::string what = std::string(s.name) + "+" + e.name + "/" + std::to_string(lines);
        Load(prev);
        RoundTrip(FLI_DELTA, flicw::EncodeDelta(prev.data(), next.data(), lines), "delta " + what);
        EXPECT_TRUE(Holds(next)) << "delta " << what;
        // The first decode has already turned the pages into next, so prev is loaded again;
        // otherwise the second payload could do nothing and still pass.
        Load(prev);
        RoundTrip(FLI_LC, flicw::EncodeLC(prev.data(), next.data(), lines), "lc " + what);
        EXPECT_TRUE(Holds(next)) << "lc " << what;
      }
}

TEST_F(Encoders, CopyCarriesThePicture) {
  const Picture pic = Shapes()[1].make(200, 4);
  const Bytes p = flicw::EncodeCopy(pic.data(), 200);
  MakeFrame(FLI_COPY, uint32_t(p.size()), p);
  Play();
  EXPECT_EQ(Offset, 6 + 64000);
  EXPECT_TRUE(Holds(pic));
}

// Runs pay where they should: a solid picture, and a picture against
// itself, cost next to nothing.
TEST_F(Encoders, RunsAndSkipsKeepPayloadsSmall) {
  const Picture solid = Blank(400, 7);
  // Seven bytes a line suffice for a count and three two-byte runs, as 320 = 127 + 127 + 66.
  EXPECT_LE(flicw::EncodeBrun(solid.data(), 400).size(), 400u * 7);
  const Picture busy = Shapes()[1].make(200, 3);
  EXPECT_EQ(flicw::EncodeDelta(busy.data(), busy.data(), 200), W({0}));
  EXPECT_EQ(flicw::EncodeLC(busy.data(), busy.data(), 200), W({0, 0}));
  Picture one = busy;
  one[150 * 320 + 10] ^= 1;
  EXPECT_LE(flicw::EncodeDelta(busy.data(), one.data(), 200).size(), 12u);
  EXPECT_LE(flicw::EncodeLC(busy.data(), one.data(), 200).size(), 10u);
}

struct PalCase {
  const char* name;
  uint16_t type;  // FLI_256 or FLI_Color
  bool withPrev;
};

TEST_F(Encoders, ColourMapsSetThePalette) {
  const PalCase cases[] = {{"256_full", FLI_256, false},
                           {"64_full", FLI_Color, false},
                           {"256_changes", FLI_256, true},
                           {"64_changes", FLI_Color, true}};
  for (const PalCase& c : cases) {
    // FLI_256 components run to 255 and lose two bits on the way into the palette; FLI_Color
    // components are 0 to 63 and go in as they are.
    const int top = c.type == FLI_256 ? 256 : 64, shift = c.type == FLI_256 ? 2 : 0;
    Rng r{uint32_t(c.type) * 7};
    Bytes prev(768), next(768);
    for (auto& b : prev) b = uint8_t(r() % top);
    next = prev;
    // Changes at both ends, lone entries and a long stretch.
    for (int i : {0, 1, 5, 100, 101, 102, 254, 255}) next[3 * i + 1] = uint8_t((next[3 * i + 1] + 1) % top);
    for (int i = 130; i < 200; ++i) next[3 * i] = uint8_t((next[3 * i] + 3) % top);
    // With a previous map the palette starts from it, since entries left out of the payload must
    // already be right. Without one it is filled with 0x2A, so that an entry the decoder misses
    // shows up.
    for (int i = 0; i < 256; ++i)
      for (int k = 0; k < 3; ++k) curpal[i][k] = uint8_t(c.withPrev ? prev[3 * i + k] >> shift : 0x2A);
    const Bytes p = flicw::EncodeColorMap(next.data(), c.withPrev ? prev.data() : nullptr);
    RoundTrip(c.type, p, c.name);
    for (int i = 0; i < 256; ++i)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(curpal[i][k], next[3 * i + k] >> shift) << c.name << " entry " << i;
    // 78 of 256 entries changed, 234 colour bytes, so a payload that leaves out the rest fits well
    // below 384.
    if (c.withPrev) {
      EXPECT_LT(p.size(), 768u / 2) << c.name;
    }
  }
}

// The chunk forms carry the right type and a length that covers the payload.
TEST(EncoderChunks, TypesAndLengths) {
  const Bytes pic(64000, 1), pal(768, 2);
  const struct {
    flicw::Chunk chunk;
    uint16_t type;
  } cases[] = {{flicw::BrunChunk(pic.data(), 200), 15},
               {flicw::LCChunk(pic.data(), pic.data(), 200), 12},
               {flicw::DeltaChunk(pic.data(), pic.data(), 200), 7},
               {flicw::CopyChunk(pic.data(), 200), 16},
               {flicw::Color256Chunk(pal.data()), 4},
               {flicw::Color64Chunk(pal.data()), 11}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.chunk.type, c.type);
    const Bytes enc = c.chunk.Encode();
    ASSERT_GE(enc.size(), 6u);
    // The length is little-endian and counts the 6-byte head as well.
    EXPECT_EQ(uint32_t(enc[0] | enc[1] << 8 | enc[2] << 16 | enc[3] << 24), enc.size()) << c.type;
  }
}

}  // namespace
}  // namespace dectest
