// Chunk decoders against hand-made payloads: the pages byte-exact and the
// read position after each chunk.
#include <vector>

#include "platform/vpc/vpc.h"
#include "engine/decoders.h"
#include "tests/engine/decoding.h"
#include "tools/flicwriter/encode.h"

namespace dectest {
namespace {

using namespace Brenmoor;

// BRUN payload: the given line records for lines 0.., then empty records
// (packet count 0) up to `lines`.
Bytes Brun(std::vector<Bytes> records, size_t lines) {
  // A line without a record of its own still needs one 0 byte, because the decoder reads one
  // record per line and a gap would move the later records up. One record with `lines` 200 gives
  // that record and 199 zero bytes. Records from index `lines` on are dropped.
  Bytes out;
  for (size_t y = 0; y < lines; ++y) {
    const Bytes r = y < records.size() ? records[y] : B({0});
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// One chunk and the picture it must leave. With `writes` empty both pages must keep their starting
// pattern, which is how the malformed payloads are tested.
struct PixCase {
  const char* name;
  // Becomes `lines` of the decoding target: 200 keeps the picture on page 1, 400 lets it go on
  // into page 2.
  uint16_t height;
  uint16_t type;
  Bytes payload;
  // Applied in order to a copy of the pages, so a later write wins where two overlap. A write may
  // run past column 319 but not past the end of its page, where Apply asserts; the cut cases
  // therefore list just the bytes that fit.
  std::vector<Put> writes;
};

// Rising values, not one repeated byte, so that a copy starting a byte too early or too late
// shows. 127 and 128 are the largest literal sizes a signed size byte can give, and k254 is 127
// words.
const Bytes k127 = Seq(127, 1), k128 = Seq(128, 100), k254 = Seq(254, 3), k100 = Seq(100, 50);

std::vector<PixCase> PixCases() {
  return {
      // ---- line-compressed
      {"lc_count_0", 200, FLI_LC, Cat({W({10, 0}), B({1, 0, 1, 9})}), {}},
      {"lc_two_packets_accumulate",
       200,
       FLI_LC,
       Cat({W({10, 3}), B({2, 5, 3, 0xA1, 0xA2, 0xA3, 2, 0xFC, 0x77}), B({0}), B({1, 0, 1, 0x55})}),
       {{10, 5, B({0xA1, 0xA2, 0xA3})}, {10, 10, Rep(4, 0x77)}, {12, 0, B({0x55})}}},
      // Size 0 takes no pixel byte: the next packet follows at once.
      {"lc_size_0_is_a_pure_skip",
       200,
       FLI_LC,
       Cat({W({0, 2}), B({2, 3, 0, 2, 1, 0x44}), B({2, 1, 0, 4, 1, 0x66})}),
       {{0, 5, B({0x44})}, {1, 5, B({0x66})}}},
      {"lc_minus_128_and_127",
       200,
       FLI_LC,
       Cat({W({0, 1}), B({2, 0, 0x80, 0x31, 0, 127}), k127}),
       {{0, 0, Rep(128, 0x31)}, {0, 128, k127}}},
      {"lc_400_lines_across_199_201",
       400,
       FLI_LC,
       Cat({W({199, 3}), B({1, 0, 1, 0x11}), B({1, 0, 1, 0x22}), B({1, 3, 1, 0x33})}),
       {{199, 0, B({0x11})}, {200, 0, B({0x22})}, {201, 3, B({0x33})}}},
      {"lc_first_line_250",
       400,
       FLI_LC,
       Cat({W({250, 1}), B({1, 0, 2, 0x61, 0x62})}),
       {{250, 0, B({0x61, 0x62})}}},
      {"lc_run_past_column_319_goes_on_in_next_line",
       200,
       FLI_LC,
       Cat({W({3, 1}), B({2, 250, 100}), Seq(100, 9), B({0, 0xF6, 0x12})}),
       {{3, 250, Seq(100, 9)}, {3, 350, Rep(10, 0x12)}}},
      {"lc_run_past_page_end_is_cut",
       200,
       FLI_LC,
       Cat({W({199, 1}), B({2, 255, 100}), k100, B({0, 0x80, 0x13})}),
       {{199, 255, Bytes(k100.begin(), k100.begin() + 65)}}},
      {"lc_lines_past_height_write_nothing",
       200,
       FLI_LC,
       Cat({W({198, 4}), B({1, 0, 1, 1}), B({1, 0, 1, 2}), B({1, 0, 1, 3}), B({1, 0, 1, 4})}),
       {{198, 0, B({1})}, {199, 0, B({2})}}},
      {"lc_first_line_past_400", 400, FLI_LC, Cat({W({400, 1}), B({1, 0, 1, 1})}), {}},
      {"lc_packets_past_payload", 200, FLI_LC, Cat({W({0, 2}), B({3, 1, 1, 0x21})}), {{0, 1, B({0x21})}}},
      {"lc_literal_past_payload", 200, FLI_LC, Cat({W({0, 1}), B({1, 0, 10, 1, 2, 3, 4})}), {}},
      {"lc_replicate_byte_missing",
       200,
       FLI_LC,
       Cat({W({0, 1}), B({2, 0, 1, 7, 0, 0xFE})}),
       {{0, 0, B({7})}}},
      {"lc_header_cut", 200, FLI_LC, B({0, 0, 1}), {}},

      // ---- byte run
      {"brun_partial_line_and_size_0",
       200,
       FLI_BRUN,
       Brun({B({4, 127, 0x41, 0, 127, 0x42, 46, 0x43}), Cat({B({3, 0xFD, 1, 2, 3, 5, 0x44, 0})})}, 200),
       {{0, 0, Rep(127, 0x41)},
        {0, 127, Rep(127, 0x42)},
        {0, 254, Rep(46, 0x43)},
        {1, 0, B({1, 2, 3})},
        {1, 3, Rep(5, 0x44)}}},
      {"brun_minus_128_and_127",
       200,
       FLI_BRUN,
       Brun({B({0}), B({0}), Cat({B({2, 0x80}), k128, B({127, 0x45})})}, 200),
       {{2, 0, k128}, {2, 128, Rep(127, 0x45)}}},
      {"brun_400_lines_fill_page_2",
       400,
       FLI_BRUN,
       [] {
         std::vector<Bytes> r(400, B({0}));
         r[199] = B({1, 3, 0x51});
         r[200] = B({1, 2, 0x52});
         r[399] = B({2, 0, 0xFE, 0x53, 0x54});
         return Brun(r, 400);
       }(),
       {{199, 0, Rep(3, 0x51)}, {200, 0, Rep(2, 0x52)}, {399, 0, B({0x53, 0x54})}}},
      // A 200-line file reads 200 records; the rest is not decoded.
      {"brun_200_lines_read_200_records", 200, FLI_BRUN,
       [] {
         // All 400 records would paint something, so decoding even one too many would show as 0x66
         // at the start of page 2.
         std::vector<Bytes> r(400, B({1, 1, 0x66}));
         r[0] = B({1, 2, 0x61});
         return Brun(r, 400);
       }(),
       [] {
         std::vector<Put> w{{0, 0, Rep(2, 0x61)}};
         for (uint32_t y = 1; y < 200; ++y) w.push_back({y, 0, B({0x66})});
         return w;
       }()},
      {"brun_run_past_page_end_is_cut",
       200,
       FLI_BRUN,
       [] {
         std::vector<Bytes> r(200, B({0}));
         r[199] = Cat({B({3, 127, 0x71, 127, 0x72, 0x81}), k127});
         return Brun(r, 200);
       }(),
       {{199, 0, Rep(127, 0x71)},
        {199, 127, Rep(127, 0x72)},
        {199, 254, Bytes(k127.begin(), k127.begin() + 66)}}},
      {"brun_row_wraps_into_next_line",
       200,
       FLI_BRUN,
       Brun({B({3, 127, 1, 127, 2, 100, 3})}, 200),
       {{0, 0, Rep(127, 1)}, {0, 127, Rep(127, 2)}, {0, 254, Rep(100, 3)}}},
      {"brun_payload_ends_early",
       200,
       FLI_BRUN,
       Cat({B({1, 2, 0x31}), B({1, 0xFD, 1, 2})}),
       {{0, 0, Rep(2, 0x31)}}},

      // ---- word delta
      {"delta_count_0", 200, FLI_DELTA, Cat({W({0, 1}), B({0, 1, 9, 9})}), {}},
      {"delta_literal_pairs",
       200,
       FLI_DELTA,
       Cat({W({1, 1}), B({10, 2, 0xA, 0xB, 0xC, 0xD})}),
       {{0, 10, B({0xA, 0xB, 0xC, 0xD})}}},
      {"delta_replicated_pair",
       200,
       FLI_DELTA,
       Cat({W({1, 1}), B({0, 0xFD, 0x70, 0x71})}),
       {{0, 0, B({0x70, 0x71, 0x70, 0x71, 0x70, 0x71})}}},
      {"delta_two_packets_one_line",
       200,
       FLI_DELTA,
       Cat({W({1, 2}), B({4, 1, 1, 2, 2, 1, 3, 4})}),
       {{0, 4, B({1, 2})}, {0, 8, B({3, 4})}}},
      {"delta_skip_then_records",
       200,
       FLI_DELTA,
       Cat({W({4, 0xFFFB, 1}), B({0, 1, 1, 2}), W({1}), B({2, 1, 3, 4}), W({0, 1}), B({0, 1, 5, 6})}),
       {{5, 0, B({1, 2})}, {6, 2, B({3, 4})}, {8, 0, B({5, 6})}}},
      // A count-0 packet ends its record: the next word is an opcode.
      {"delta_count_0_packet_ends_record",
       200,
       FLI_DELTA,
       Cat({W({2, 3}), B({7, 0}), W({1}), B({1, 1, 0x21, 0x22})}),
       {{1, 1, B({0x21, 0x22})}}},
      {"delta_last_pixel_then_packets_same_line",
       200,
       FLI_DELTA,
       Cat({W({1, 0xFFFE, 0x8005, 1}), B({0, 1, 8, 9})}),
       {{2, 319, B({5})}, {2, 0, B({8, 9})}}},
      {"delta_skip_200_to_page_2",
       400,
       FLI_DELTA,
       Cat({W({2, 0xFF38, 1}), B({0, 1, 1, 2}), W({1}), B({0, 1, 3, 4})}),
       {{200, 0, B({1, 2})}, {201, 0, B({3, 4})}}},
      {"delta_skip_250_last_pixel", 400, FLI_DELTA, W({1, 0xFF06, 0x8007, 0}), {{250, 319, B({7})}}},
      {"delta_records_pass_line_199",
       400,
       FLI_DELTA,
       Cat({W({3, 0xFF3A, 1}), B({0, 1, 1, 1}), W({1}), B({0, 1, 2, 2}), W({1}), B({0, 1, 3, 3})}),
       {{198, 0, B({1, 1})}, {199, 0, B({2, 2})}, {200, 0, B({3, 3})}}},
      {"delta_minus_128_and_127", 200, FLI_DELTA,
       Cat({W({2, 1}), B({0, 0x80, 0x61, 0x62}), W({1}), B({0, 127}), k254}),
       [] {
         // 0x80 is -128, so the pair is repeated 128 times and fills 256 columns. The second
         // record's size 127 counts words, hence the 254 literal bytes.
         Bytes pairs;
         for (int k = 0; k < 128; ++k) pairs.insert(pairs.end(), {0x61, 0x62});
         return std::vector<Put>{{0, 0, pairs}, {1, 0, k254}};
       }()},
      {"delta_opcodes_after_last_record_unread",
       200,
       FLI_DELTA,
       Cat({W({1, 1}), B({0, 1, 1, 2}), W({0x8009})}),
       {{0, 0, B({1, 2})}}},
      {"delta_line_200_in_200_line_file",
       200,
       FLI_DELTA,
       Cat({W({2, 0xFF39, 1}), B({0, 1, 1, 2}), W({1}), B({0, 1, 3, 4})}),
       {{199, 0, B({1, 2})}}},
      {"delta_last_pixel_past_height", 200, FLI_DELTA, W({1, 0xFF38, 0x8007, 0}), {}},
      {"delta_literal_past_page_end_is_cut",
       200,
       FLI_DELTA,
       Cat({W({1, 0xFF39, 1}), B({255, 127}), k254}),
       {{199, 255, Bytes(k254.begin(), k254.begin() + 65)}}},
      {"delta_pair_fill_past_page_end_is_cut", 200, FLI_DELTA,
       Cat({W({1, 0xFF39, 1}), B({255, 0x9C, 0x31, 0x32})}),
       [] {
         // 0xFF39 skips 199 lines and 0x9C asks for 100 pairs, 200 bytes, from column 255. Only 65
         // bytes are left on the page, an odd number, so the cut falls inside a pair and the last
         // byte written is 0x31.
         Bytes b;
         for (int k = 0; k < 65; ++k) b.push_back(k % 2 ? 0x32 : 0x31);
         return std::vector<Put>{{199, 255, b}};
       }()},
      {"delta_run_past_column_319", 200, FLI_DELTA, Cat({W({1, 1}), B({255, 0xD0, 5, 6})}),
       [] {
         Bytes b;
         for (int k = 0; k < 96; ++k) b.push_back(k % 2 ? 6 : 5);
         return std::vector<Put>{{0, 255, b}};
       }()},
      // Bit 14 set: a huge packet count whose packets run out.
      {"delta_packet_count_with_bit_14",
       200,
       FLI_DELTA,
       Cat({W({1, 0x4001}), B({0, 1, 1, 2})}),
       {{0, 0, B({1, 2})}}},
      {"delta_literal_past_payload", 200, FLI_DELTA, Cat({W({1, 1}), B({0, 3, 1, 2, 3, 4})}), {}},
      {"delta_pair_missing", 200, FLI_DELTA, Cat({W({1, 1}), B({0, 0xFF, 1})}), {}},
      {"delta_opcode_cut", 200, FLI_DELTA, B({1, 0, 0xFF}), {}},
  };
}

// GoogleTest finds this by the argument's type and prints the case name in failures instead of a
// dump of the struct's bytes.
void PrintTo(const PixCase& c, std::ostream* os) { *os << c.name; }

class PixelChunks : public Decoding, public ::testing::WithParamInterface<PixCase> {};

// The expected picture is the snapshot with the case's writes laid over it, so stray writes show
// as well as missing ones.
TEST_P(PixelChunks, PagesAndReadPosition) {
  const PixCase& c = GetParam();
  lines = c.height;
  // Has to come before Decode: taken afterwards, the snapshot would contain the decoder's own
  // output and the comparison would prove little.
  Snapshot();
  for (const Put& p : c.writes) Apply(p);
  // The position must move by the whole payload even where the decoder stops early or rejects the
  // data, otherwise the next chunk header would be read from the wrong place.
  EXPECT_EQ(Decode(c.type, c.payload), int32_t(c.payload.size()));
  ExpectPages(c.name);
}

// The case name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PixelChunks, ::testing::ValuesIn(PixCases()),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- colour maps
struct Entry {
  // The components are those expected in the palette, after any scaling to 6 bits.
  int index, r, g, b;
};
struct ColorCase {
  const char* name;
  // Selects the chunk type in the test: 63 gives FLI_Color, other values FLI_256.
  uint8_t range;
  Bytes payload;
  std::vector<Entry> sets;
};

// Entry 0 gets (r, g, b), entry i the components i, 255 - i, i / 2 (kept
// within 0..63 for the 6-bit kind).
int Comp(int v, int shift) { return shift ? v : v & 63; }
// One packet with skip 0 and count 0, where count 0 stands for 256 entries. `shift` is 2 for 8-bit
// components and 0 for 6-bit ones.
Bytes AllColours(int shift, int r, int g, int b) {
  Bytes out = Cat({W({1}), B({0, 0})});
  for (int i = 0; i < 256; ++i)
    out.insert(out.end(), {uint8_t(i == 0 ? r : Comp(i, shift)), uint8_t(i == 0 ? g : Comp(255 - i, shift)),
                           uint8_t(i == 0 ? b : Comp(i / 2, shift))});
  return out;
}
// Entry 0 is passed already scaled, the others are shifted here: with shift 2 the inputs 255, 128
// and 3 become 63, 32 and 0.
std::vector<Entry> AllSet(int shift, int r, int g, int b) {
  std::vector<Entry> e{{0, r, g, b}};
  for (int i = 1; i < 256; ++i)
    e.push_back({i, Comp(i, shift) >> shift, Comp(255 - i, shift) >> shift, Comp(i / 2, shift) >> shift});
  return e;
}

// In skip_past_255_sets_nothing the index is 201 after the first packet. A skip of 100 makes 301,
// past the palette, so nothing is set, but the index still moves on to 302 and wraps to 46, where
// the third packet lands. A count word of 256 is expected to set no entry although a packet
// follows it.
std::vector<ColorCase> ColorCases() {
  return {
      {"scaling_255_128_3", 255, AllColours(2, 255, 128, 3), AllSet(2, 63, 32, 0)},
      {"range_63_unchanged", 63, AllColours(0, 63, 32, 1), AllSet(0, 63, 32, 1)},
      {"two_packets_with_skips",
       63,
       Cat({W({2}), B({2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 10, 11, 12, 13, 14, 15})}),
       {{2, 1, 2, 3}, {3, 4, 5, 6}, {4, 7, 8, 9}, {6, 10, 11, 12}, {7, 13, 14, 15}}},
      {"packet_count_word_256", 63, Cat({W({256}), B({0, 1, 9, 9, 9})}), {}},
      {"no_packets", 255, W({0}), {}},
      // Cut at entry 255; the running index then wraps (8 bits), so the
      // next packet's skip counts from entry 4.
      {"packet_past_255_is_cut",
       63,
       Cat({W({2}), B({250, 10}), Seq(30, 1), B({1, 1, 40, 41, 42})}),
       {{250, 1, 2, 3},
        {251, 4, 5, 6},
        {252, 7, 8, 9},
        {253, 10, 11, 12},
        {254, 13, 14, 15},
        {255, 16, 17, 18},
        {5, 40, 41, 42}}},
      {"skip_past_255_sets_nothing",
       63,
       Cat({W({3}), B({200, 1, 1, 1, 1}), B({100, 1, 2, 2, 2}), B({0, 1, 3, 3, 3})}),
       {{200, 1, 1, 1}, {46, 3, 3, 3}}},
      {"packet_past_payload_not_applied",
       63,
       Cat({W({2}), B({0, 1, 5, 6, 7}), B({0, 5, 1, 2, 3, 4, 5, 6})}),
       {{0, 5, 6, 7}}},
      {"payload_of_one_byte", 63, B({3}), {}},
  };
}

void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }

class ColorChunks : public Decoding, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(ColorChunks, PaletteDacAndReadPosition) {
  const ColorCase& c = GetParam();
  uint8_t want[256][3];
  // A known starting palette within 0..63. Entries the chunk does not name must come out with
  // these values.
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 3; ++k) curpal[i][k] = want[i][k] = uint8_t((i * 3 + k * 17) % 64);
  for (const Entry& e : c.sets) {
    want[e.index][0] = uint8_t(e.r);
    want[e.index][1] = uint8_t(e.g);
    want[e.index][2] = uint8_t(e.b);
  }
  Snapshot();
  EXPECT_EQ(Decode(c.range == 63 ? FLI_Color : FLI_256, c.payload), int32_t(c.payload.size()));
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(curpal[i][k], want[i][k]) << c.name << ": entry " << i << " component " << k;
  // The test fills `curpal` without writing the DAC, so the two can agree only if the decoder
  // sends the full palette, even for a chunk that sets no entry.
  uint8_t dac[768];
  vpc::DacRead(dac);
  EXPECT_EQ(0, std::memcmp(dac, &curpal[0][0], 768)) << "the DAC holds all 256 entries";
  ExpectPages(c.name);
}

INSTANTIATE_TEST_SUITE_P(Table, ColorChunks, ::testing::ValuesIn(ColorCases()),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- whole-picture chunks
TEST_F(Decoding, CopyFillsPageOneWhateverTheLengthSays) {
  // Adding the line number makes the lines differ, so a picture shifted by whole lines is noticed.
  const Bytes pic = [] {
    Bytes p(64000);
    for (size_t k = 0; k < p.size(); ++k) p[k] = uint8_t(k * 31 + k / 320);
    return p;
  }();
  // The length field says 10 but the position must move by the fixed 64000 bytes of a picture. The
  // two 0xEE bytes behind it stay unread.
  MakeFrame(FLI_COPY, 10, Cat({pic, B({0xEE, 0xEE})}));
  Snapshot();
  Apply({0, 0, pic});
  Play();
  EXPECT_EQ(Offset, 6 + 64000);
  EXPECT_EQ(page1[320], pic[320]);
  EXPECT_EQ(page1[63999], pic[63999]);
  ExpectPages("copy");
}

TEST_F(Decoding, ShortCopyLeavesPagesAsTheyWere) {
  for (uint16_t height : {200, 400}) {
    lines = height;
    // One byte short of a picture, so nothing may be copied and the position stays just behind the
    // chunk header.
    MakeFrame(FLI_COPY, 63999, Seq(63999, 1));
    Snapshot();
    Play();
    EXPECT_EQ(Offset, 6);
    ExpectPages("short copy");
  }
}

TEST_F(Decoding, BlackClearsThePagesInUse) {
  struct {
    uint16_t height;
    bool page2;
  } cases[] = {{200, false}, {400, true}};
  for (const auto& c : cases) {
    // The previous case left page 1 black; without a fresh pattern the next one would pass there
    // even if nothing were cleared.
    Pattern();
    lines = c.height;
    // The 20 bytes are not skipped: the position is expected to stay at 6, behind the header.
    MakeFrame(FLI_BLACK, 20, Seq(20, 1));
    Snapshot();
    std::fill(want1.begin(), want1.end(), 0);
    if (c.page2) std::fill(want2.begin(), want2.end(), 0);
    Play();
    EXPECT_EQ(Offset, 6) << c.height;
    ExpectPages(c.page2 ? "black 400" : "black 200");
  }
}

TEST_F(Decoding, MiniIsPassedOver) {
  Snapshot();
  // The fixture does not set the palette, so the value is compared with what was there before.
  const uint8_t before = curpal[9][1];
  EXPECT_EQ(Decode(FLI_MINI, Seq(100, 1)), 100);
  EXPECT_EQ(curpal[9][1], before);
  ExpectPages("mini");
}

// ---- payloads that cannot be decoded, for every decoder that takes one
const uint16_t kPayloadTypes[] = {FLI_LC, FLI_DELTA, FLI_BRUN, FLI_256, FLI_Color, FLI_MINI};

// A payload for each kind that would paint line 0 or set entry 0.
Bytes Meaningful(uint16_t type) {
  switch (type) {
    case FLI_LC:
      return Cat({W({0, 1}), B({1, 0, 0xFC, 0x77})});
    case FLI_DELTA:
      return Cat({W({1, 1}), B({0, 1, 0x77, 0x77})});
    case FLI_BRUN:
      return B({1, 5, 0x77});
    default:
      return Cat({W({1}), B({0, 1, 40, 41, 42})});
  }
}

// The frame ends before the payload does: GetBlock refuses, and the stale
// bytes of an earlier chunk still in the buffer must not be decoded.
TEST_F(Decoding, RefusedPayloadDecodesNothing) {
  for (uint16_t type : kPayloadTypes) {
    const Bytes stale = Meaningful(type);
    // The stale payload goes to the start of the buffer, where a decoder run in spite of the
    // refusal would find it and paint.
    std::memset(data, 0, BufSize);
    std::memcpy(data, stale.data(), stale.size());
    for (int i = 0; i < 256; ++i) curpal[i][0] = curpal[i][1] = curpal[i][2] = 9;
    Snapshot();
    // The header promises 40 bytes and the frame holds 39, the smallest shortage there is.
    MakeFrame(type, 40, Seq(39, 1));
    Play();
    EXPECT_EQ(Offset, 6) << type;
    EXPECT_EQ(curpal[0][0], 9) << type;
    ExpectPages("refused type " + std::to_string(type));
  }
}

// Longer than the scratch buffer: passed over whole, nothing decoded.
TEST_F(Decoding, PayloadLongerThanTheBufferIsPassedOver) {
  for (uint16_t type : kPayloadTypes) {
    Bytes big = Meaningful(type);
    // The useful start is kept and padded with zeros to one byte over the limit, so a decoder that
    // ran anyway would leave a mark.
    big.resize(64001, 0);
    for (int i = 0; i < 256; ++i) curpal[i][0] = curpal[i][1] = curpal[i][2] = 9;
    Snapshot();
    EXPECT_EQ(Decode(type, big), 64001) << type;
    EXPECT_EQ(curpal[0][0], 9) << type;
    ExpectPages("too long, type " + std::to_string(type));
    // ... and when the frame does not even hold it, nothing moves.
    MakeFrame(type, 65000, big);
    Play();
    EXPECT_EQ(Offset, 6) << type;
    ExpectPages("too long and cut, type " + std::to_string(type));
  }
}

// Exactly the buffer's size is still decoded.
TEST_F(Decoding, PayloadOfExactlyTheBufferIsDecoded) {
  // The line header and its one packet take 8 bytes; zeros fill the rest up to 64000.
  const Bytes p = Cat({W({0, 1}), B({1, 0, 1, 0x5A}), Rep(64000 - 8, 0)});
  Snapshot();
  Apply({0, 0, B({0x5A})});
  EXPECT_EQ(Decode(FLI_LC, p), 64000);
  ExpectPages("64000-byte LC");
}

// Random bytes as every kind of chunk, in both heights: whatever they
// describe stays inside the pages (the sanitizer build watches) and the
// read position moves by the payload length.
TEST_F(Decoding, RandomPayloadsStayInsideThePages) {
  // A fixed seed gives the same payloads on each run, so a failing round number can be repeated.
  uint32_t seed = 12345;
  auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    lines = round % 2 ? 400 : 200;
    // The 6 is the length of kPayloadTypes and has to change with it.
    const uint16_t type = kPayloadTypes[round % 6];
    Bytes p(rnd() % 3000);
    // The top byte is used because the low bits of such a generator repeat after short periods.
    for (auto& b : p) b = uint8_t(rnd() >> 24);
    if (p.size() >= 4 && type == FLI_LC) p[1] = 0;  // first line below 256
    // The second byte is the high half of the record count, so this keeps the count below 256.
    if (p.size() >= 2 && type == FLI_DELTA) p[1] = 0;
    if (lines == 200) Snapshot();
    ASSERT_EQ(Decode(type, p), int32_t(p.size())) << round;
    // A 200-line picture never reaches page 2.
    if (lines == 200) {
      ASSERT_EQ(0, std::memcmp(page2, want2.data(), TwkUnit::kPageSize)) << round;
    }
  }
}

}  // namespace
}  // namespace dectest

// ---- pictures of any size: one page of the picture's own size, exactly
// as large as it (the sanitizers see a write past it), and every chunk
// kind decoded into it against the picture our encoders started from.
namespace {

struct AnySize {
  uint32_t w, h;
};

// What a decoder reads: the payload, followed by the slack its wide loads
// may read (as the scratch buffer is).
struct Payload {
  std::vector<uint8_t> bytes;
  explicit Payload(const flicw::Bytes& b) : bytes(b) { bytes.resize(b.size() + Brenmoor::kBufSlack); }
  rtl::Reader In() const { return rtl::Reader(bytes.data(), bytes.size() - Brenmoor::kBufSlack); }
};

std::vector<uint8_t> Picture(uint32_t w, uint32_t h, unsigned seed) {
  std::vector<uint8_t> p(size_t(w) * h);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < p.size(); ++i) {
    x = x * 1103515245u + 12345u;
    // Runs and noise, so that every packet kind is made.
    p[i] = (i / 7) % 3 == 0 ? uint8_t(x >> 24) : uint8_t((i / 11) & 0xFF);
  }
  return p;
}

// `next` with a few changes: some lines, some pixels of others.
std::vector<uint8_t> Changed(std::vector<uint8_t> next, uint32_t w, uint32_t h, unsigned seed) {
  for (uint32_t y = seed % 3; y < h; y += 3)
    for (uint32_t x = (y * 5) % w; x < w; x += 4)
      next[size_t(y) * w + x] = uint8_t(next[size_t(y) * w + x] + 1);
  if (w * h > 0) next[size_t(w) * h - 1] ^= 0x55;  // the last pixel of the last line
  return next;
}

}  // namespace

TEST(AnySizeDecoding, EveryChunkKindMakesThePicture) {
  for (const AnySize s : {AnySize{1, 1}, AnySize{7, 3}, AnySize{100, 100}, AnySize{321, 199},
                          AnySize{320, 240}, AnySize{640, 480}, AnySize{2048, 16}, AnySize{3, 700}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const int w = int(s.w), h = int(s.h);
    auto page = std::make_unique<uint8_t[]>(size_t(w) * h);
    Brenmoor::Target to;
    to.page1 = page.get();
    to.lines = s.h;
    to.width = s.w;
    to.pageLines = s.h;
    to.widthRuns = true;
    auto equals = [&](const std::vector<uint8_t>& want, const char* what) {
      size_t first = 0;
      while (first < want.size() && page[first] == want[first]) ++first;
      EXPECT_EQ(first, want.size()) << what << ": first differing byte (line " << first / s.w << ", column "
                                    << first % s.w << ")";
    };
    const std::vector<uint8_t> a = Picture(s.w, s.h, 1), b = Changed(a, s.w, s.h, 2),
                               c = Changed(b, s.w, s.h, 3);
    std::memset(page.get(), 0xEE, size_t(w) * h);
    Brenmoor::RunLength(Payload(flicw::EncodeBrun(a.data(), h, w)).In(), to);
    equals(a, "byte run");
    Brenmoor::LineCompressed(Payload(flicw::EncodeLC(a.data(), b.data(), h, w)).In(), to);
    equals(b, "line compressed");
    Brenmoor::DeltaCompressed(Payload(flicw::EncodeDelta(b.data(), c.data(), h, w)).In(), to);
    equals(c, "word delta");
    Brenmoor::Copy(Payload(flicw::EncodeCopy(a.data(), h, w)).In(), to);
    equals(a, "copy");
    Brenmoor::SetBlack(to);
    equals(std::vector<uint8_t>(a.size(), 0), "black");
    // A copy shorter than the picture fills what it holds.
    std::memset(page.get(), 0xEE, size_t(w) * h);
    const size_t half = a.size() / 2;
    Brenmoor::Copy(Payload(flicw::Bytes(a.begin(), a.begin() + long(half))).In(), to);
    EXPECT_EQ(std::memcmp(page.get(), a.data(), half), 0);
    for (size_t i = half; i < a.size(); ++i) ASSERT_EQ(page[i], 0xEE) << i;
  }
}

// Runs that go past a line's end go on in the next line, and runs past the
// page's end are cut there, at any width as at 320.
TEST(AnySizeDecoding, RunsPastTheLineAndThePage) {
  auto page = std::make_unique<uint8_t[]>(7 * 3);
  std::memset(page.get(), 0, 21);
  Brenmoor::Target to;
  to.page1 = page.get();
  to.lines = 3;
  to.width = 7;
  to.pageLines = 3;
  // Line 2 (the last) from column 5: a fill of 9 (two fit), then a literal.
  Brenmoor::LineCompressed(
      Payload(dectest::Cat({dectest::W({2, 1}), dectest::B({2, 5, uint8_t(-9), 4, 0, 1, 9})})).In(), to);
  EXPECT_EQ(page[2 * 7 + 5], 4);
  EXPECT_EQ(page[2 * 7 + 6], 4);
  // Line 0 from column 4: a fill of 5 runs on into line 1.
  Brenmoor::LineCompressed(
      Payload(dectest::Cat({dectest::W({0, 1}), dectest::B({1, 4, uint8_t(-5), 8})})).In(), to);
  for (int x = 4; x < 9; ++x) EXPECT_EQ(page[x], 8) << x;
  EXPECT_EQ(page[9], 0);
  // The word delta's last-byte opcode sets the line's last pixel at any width.
  Brenmoor::DeltaCompressed(Payload(dectest::W({1, 0x8000 | 0x33, 0})).In(), to);
  EXPECT_EQ(page[6], 0x33);
}
