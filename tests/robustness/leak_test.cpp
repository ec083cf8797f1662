// Every way InitFlic, ReadFrames and Zindelo can fail, each followed by
// DoneFlic as a host does: the heap comes back to the free total it had
// before the file was opened.  Failures for want of memory are reached by
// leaving the machine only so much free memory at the step named.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "engine/Brenmoor.h"
#include "platform/vpc/vpc.h"
#include "tests/robustness/robust.h"
#include "tools/flicwriter/encode.h"
#include "tests/support/support.h"

namespace {

using namespace flicw;
constexpr uint8_t kNo = 0xFF;

enum class Squeeze { None, BeforeInit, BeforeRead, BeforePlay };

struct LeakCase {
  std::string name;
  std::function<Bytes()> make;  // empty: no file at all
  Squeeze at;
  size_t freeBytes;  // what is left free at that step
  uint16_t from, too;
  uint8_t init, read, play;
};
void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.name; }

Bytes Frames(int n, size_t payload = 4000, uint16_t height = 200, uint16_t chunkType = 18) {
  Flic f;
  f.head.height = height;
  f.head.speed = 3;
  for (int i = 0; i < n; ++i) f.AddFrame(MakeFrame({MakeChunk(chunkType, Bytes(payload, uint8_t(i)))}));
  return f.Encode();
}

const LeakCase kCases[] = {
    {"InitFileNotFound", nullptr, Squeeze::None, 0, 1, 0, Brenmoor::fe_FileNotFound, kNo, kNo},
    {"InitShortHeader", [] { return Bytes(127, 0); }, Squeeze::None, 0, 1, 0, Brenmoor::fe_FlicReadError, kNo,
     kNo},
    {"InitNotAFlic",
     [] {
       Bytes b = Frames(1);
       b[4] = 0x34;
       b[5] = 0x12;
       return b;
     },
     Squeeze::None, 0, 1, 0, Brenmoor::fe_NotAFlic, kNo, kNo},
    {"InitNoMemoryForBuffer", [] { return Frames(1); }, Squeeze::BeforeInit, 63999, 1, 0,
     Brenmoor::fe_NotEnoughMemory, kNo, kNo},
    {"ReadBadRange", [] { return Frames(3); }, Squeeze::None, 0, 2, 1, 0, Brenmoor::fe_InvalidInPut, kNo},
    {"ReadEndsInsideThirdFrame",
     [] {
       Bytes b = Frames(3);
       b.erase(b.end() - 100, b.end());
       return b;
     },
     Squeeze::None, 0, 1, 0, 0, Brenmoor::fe_FlicReadError, kNo},
    {"ReadBadFrameMagic",
     [] {
       Flic f;
       f.AddFrame(MakeFrame({MakeChunk(18, Bytes(10, 1))}));
       Frame bad = MakeFrame();
       bad.magic = 0xF5FA;
       f.AddFrame(bad);
       return f.Encode();
     },
     Squeeze::None, 0, 1, 0, 0, Brenmoor::fe_NotAFlic, kNo},
    {"ReadFrameTooLong",
     [] {
       Flic f;
       f.AddFrame(MakeFrame({MakeChunk(18, Bytes(10, 1))}));
       f.AddFrame(MakeFrame({MakeChunk(18, Bytes(65520, 1))}));
       return f.Encode();
     },
     Squeeze::None, 0, 1, 0, 0, Brenmoor::fe_InvalidType, kNo},
    // Below 1024 bytes free no record is made.
    {"ReadNoMemoryForRecord", [] { return Frames(3); }, Squeeze::BeforeRead, 1000, 1, 0, 0,
     Brenmoor::fe_NotEnoughMemory, kNo},
    // The record is made, the frame's data does not fit: the record goes.
    {"ReadNoMemoryForFrameData", [] { return Frames(3); }, Squeeze::BeforeRead, 3000, 1, 0, 0,
     Brenmoor::fe_NotEnoughMemory, kNo},
    // Two frames stored before the third does not fit.
    {"ReadNoMemoryAfterTwoFrames", [] { return Frames(3); }, Squeeze::BeforeRead, 10000, 1, 0, 0,
     Brenmoor::fe_NotEnoughMemory, kNo},
    {"PlayWrongResolution", [] { return Frames(2, 100, 300); }, Squeeze::None, 0, 1, 0, 0, 0,
     Brenmoor::fe_WrongResolution},
    {"PlayNoMemoryForPage", [] { return Frames(2, 100); }, Squeeze::BeforePlay, 63999, 1, 0, 0, 0,
     Brenmoor::fe_NotEnoughMemory},
    {"PlayChunkHeaderPastFrame",
     [] {
       Flic f;
       Frame fr = MakeFrame({MakeChunk(kChunkBlack, {})});
       fr.chunkCount = 2;
       f.AddFrame(fr);
       return f.Encode();
     },
     Squeeze::None, 0, 1, 0, 0, 0, Brenmoor::fe_GeneralError},
    {"PlayUnknownChunk", [] { return Frames(2, 100, 200, 3); }, Squeeze::None, 0, 1, 0, 0, 0,
     Brenmoor::fe_InvalidType},
    {"PlayUnknownChunkIn400", [] { return Frames(2, 100, 400, 3); }, Squeeze::None, 0, 1, 0, 0, 0,
     Brenmoor::fe_InvalidType},
    // And the ways that succeed, in both display modes.
    {"Play200", [] { return Frames(3, 100, 200, kChunkBlack); }, Squeeze::None, 0, 1, 0, 0, 0, 0},
    {"Play400", [] { return Frames(3, 100, 400, kChunkBlack); }, Squeeze::None, 0, 1, 0, 0, 0, 0},
    {"PlayPartOfTheStore", [] { return Frames(5, 100, 200, kChunkBlack); }, Squeeze::None, 0, 1, 3, 0, 0, 0},
};

class Leaks : public ::testing::TestWithParam<LeakCase> {
 protected:
  void TearDown() override {
    Brenmoor::DoneFlic();
    vpc::SetMemoryFree(vpc::kDefaultMemory);
  }
};

TEST_P(Leaks, DoneFlicGivesEveryByteBack) {
  const LeakCase& c = GetParam();
  vpc::SetClockMode(vpc::ClockMode::Simulated);
  const std::string path = robust::TempPath("f.flc");
  if (c.make) {
    ASSERT_TRUE(WriteBytes(path, c.make()));
  }
  if (c.at == Squeeze::BeforeInit) vpc::SetMemoryFree(c.freeBytes);
  const size_t start = vpc::MemAvail();
  const std::vector<uint8_t> name = tsupport::PStr(path);

  uint8_t init = Brenmoor::InitFlic(name.data()), read = kNo, play = kNo;
  // A squeeze after opening: the free total just before it, so that what the
  // engine held then can be counted back in at the end.
  size_t inUseSqueezed = 0;
  if (init == 0) {
    if (c.at == Squeeze::BeforeRead) {
      inUseSqueezed = vpc::MemAvail();
      vpc::SetMemoryFree(c.freeBytes);
    }
    read = Brenmoor::ReadFrames(c.from, c.too);
  }
  if (init == 0 && read == 0) {
    if (c.at == Squeeze::BeforePlay) {
      inUseSqueezed = vpc::MemAvail();
      vpc::SetMemoryFree(c.freeBytes);
    }
    vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + 1, 0x011B);
    play = Brenmoor::Zindelo(1);
    vpc::BiosSetMode(3);
  }
  Brenmoor::DoneFlic();
  std::filesystem::remove(path);
  EXPECT_EQ(int(init), int(c.init));
  EXPECT_EQ(int(read), int(c.read));
  EXPECT_EQ(int(play), int(c.play));
  if (inUseSqueezed == 0) {
    EXPECT_EQ(vpc::MemAvail(), start);
  } else {
    // Squeezed after opening: what was free then (c.freeBytes) plus what the
    // engine held then (start - inUseSqueezed) is free again.
    EXPECT_EQ(vpc::MemAvail(), c.freeBytes + (start - inUseSqueezed));
  }
  EXPECT_TRUE(Brenmoor::TimerRestored);
  EXPECT_EQ(Brenmoor::StartFrame, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Robustness, Leaks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LeakCase>& i) { return i.param.name; });

// A second InitFlic before DoneFlic, and a second playback, hold nothing
// twice.
TEST(RobustnessLeaks, ReopenAndReplayBeforeDoneFlic) {
  vpc::SetClockMode(vpc::ClockMode::Simulated);
  const std::string path = robust::TempPath("f.flc");
  ASSERT_TRUE(WriteBytes(path, Frames(3, 100, 400, kChunkBlack)));
  const std::vector<uint8_t> name = tsupport::PStr(path);
  const size_t start = vpc::MemAvail();
  ASSERT_EQ(Brenmoor::InitFlic(name.data()), 0);
  ASSERT_EQ(Brenmoor::ReadFrames(1, 0), 0);
  ASSERT_EQ(Brenmoor::InitFlic(name.data()), 0);
  ASSERT_EQ(Brenmoor::ReadFrames(1, 0), 0);
  for (int k = 0; k < 2; ++k) {
    vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + 1, 0x011B);
    EXPECT_EQ(Brenmoor::Zindelo(1), 0);
    vpc::ReadKey();
  }
  vpc::BiosSetMode(3);
  Brenmoor::DoneFlic();
  std::filesystem::remove(path);
  EXPECT_EQ(vpc::MemAvail(), start);
}

}  // namespace
