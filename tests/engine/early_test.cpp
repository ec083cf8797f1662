// The earlier engine linked into the test program: ReadFrames without
// arguments loads every frame, and frames are limited to 64000 bytes.
#include "fixture.h"

#ifndef BRENMOOR_EARLY
#error "built against the library's engine"
#endif

namespace enginetest {
namespace {

using namespace Brenmoor;

// The tail makes up the length after the 16-byte frame header. `length` must be at least 16, or
// the unsigned subtraction wraps to a huge size.
flicw::Flic OneFrameOfLength(size_t length) {
  flicw::Flic f;
  flicw::Frame fr;
  fr.tail.assign(length - 16, 0x5A);
  f.AddFrame(fr);
  return f;
}

struct EarlyCase {
  const char* name;
  std::function<flicw::Flic()> make;
  uint8_t code;
  // How many leading frames must be in the store afterwards, also when loading stops with an
  // error.
  size_t stored;
};

// Frames read before an error stay stored. The truncated file ends 20 bytes into its fourth frame,
// after 128 bytes of header and three frames of 62, so three are kept.
const EarlyCase kEarlyCases[] = {
    {"all_frames", [] { return NumberedFlic(7, 33); }, 0, 7},
    {"length_64000", [] { return OneFrameOfLength(64000); }, 0, 1},
    {"length_64001", [] { return OneFrameOfLength(64001); }, fe_InvalidType, 0},
    {"length_65520", [] { return OneFrameOfLength(65520); }, fe_InvalidType, 0},
    {"truncated", [] { return NumberedFlic(5).TruncateTo(128 + 3 * 62 + 20); }, fe_FlicReadError, 3},
    {"bad_frame_magic",
     [] {
       flicw::Flic f = NumberedFlic(3);
       f.pieces[1].frame.magic = 0xAF12;
       return f;
     },
     fe_NotAFlic, 1},
    // No frames: nothing is read, even though garbage follows the header.
    {"zero_frames",
     [] {
       flicw::Flic f = NumberedFlic(2);
       f.head.frames = 0;
       f.pieces[0].frame.magic = 0;
       return f;
     },
     0, 0},
};

class EarlyReadFrames : public EngineTest, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(EarlyReadFrames, CodeAndStore) {
  const EarlyCase& c = GetParam();
  const flicw::Flic f = c.make();
  // Taken before Open, so the check at the end covers what opening allocates as well as the
  // frames, on the error paths too.
  const size_t before = vpc::MemAvail();
  ASSERT_EQ(Open(Write("f.flc", f)), 0);
  EXPECT_EQ(ReadFrames(), c.code);
  EXPECT_EQ(Stored(), Expected(f, 0, c.stored));
  DoneFlic();
  EXPECT_EQ(vpc::MemAvail(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyReadFrames, ::testing::ValuesIn(kEarlyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, EarlyZeroFramesLeavesFileAtFirstFrame) {
  flicw::Flic f = NumberedFlic(1);
  f.head.frames = 0;
  ASSERT_EQ(Open(Write("f.flc", f)), 0);
  EXPECT_EQ(ReadFrames(), 0);
  EXPECT_EQ(StartFrame, nullptr);
  // The first frame header is still the next thing in the file.
  uint8_t raw[FrameHeadSize];
  // Reading straight on from the file shows that ReadFrames did not consume the frame header.
  ASSERT_TRUE(ReadBlock(raw, FrameHeadSize));
  FrameHead fh;
  DecodeFrameHead(raw, fh);
  EXPECT_EQ(fh.magic, kFrameMagic);
  EXPECT_EQ(fh.length, 62);
}

TEST_F(EngineTest, EarlyMemoryFailureLeaksNothing) {
  flicw::Flic f;
  f.AddFrame(NumberedFrame(0, 100)).AddFrame(NumberedFrame(1, 30000));
  const std::string path = Write("f.flc", f);
  // Set before Open, whose scratch buffer uses up BufSize. The remaining 8000 bytes hold the first
  // frame but not the second with its 30000.
  vpc::SetMemoryFree(BufSize + 8000);
  ASSERT_EQ(Open(path), 0);
  EXPECT_EQ(ReadFrames(), fe_NotEnoughMemory);
  EXPECT_EQ(Stored(), Expected(f, 0, 1));
  DoneFlic();
  EXPECT_EQ(vpc::MemAvail(), BufSize + 8000);
}

}  // namespace
}  // namespace enginetest
