// Playback on the simulated clock: when every picture reaches the virtual
// VGA, what ends a playback, and what it leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "display/TwkUnit.h"
#include "engine/Brenmoor.h"
#include "platform/vpc/vpc.h"
#include "timer/Timer.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"
#include "tests/support/support.h"

namespace {

using namespace Brenmoor;
using flicw::Bytes;
using vpc::Ev;

// Logged event clocks count PIT clocks, so a wait of 50 ms shows up as 50 * 1193 = 59650 clocks
// between two events.
constexpr uint64_t kTick = 1193;  // PIT clocks per millisecond interrupt
constexpr uint16_t kKey = 0x1C0D;

flicw::Chunk Black() { return flicw::MakeChunk(flicw::kChunkBlack, {}); }

// A frame of `chunks` black chunks.
flicw::Frame BlackFrame(int chunks = 1) {
  std::vector<flicw::Chunk> c(size_t(chunks), Black());
  return flicw::MakeFrame(c);
}

flicw::Flic Frames(int n, uint16_t magic, int32_t speed, uint16_t height = 200) {
  flicw::Flic f;
  f.head.magic = magic;
  f.head.speed = speed;
  f.head.height = height;
  for (int i = 0; i < n; ++i) f.AddFrame(BlackFrame());
  return f;
}

// What one playback showed: the tick (milliseconds since the timer went in)
// of every presentation, the first being the black page of the set-up.
struct Shown {
  // Starts at a value other than 0, so a Shown that no playback filled in cannot pass for a
  // successful one.
  uint8_t code = 0xFF;
  std::vector<uint64_t> ticks;
  std::vector<vpc::Event> log;
};

// Picks exactly one write out of each presentation, so counting matches counts presentations. A
// 200-line picture goes out as one write of a whole page at offset 0. A 400-line one takes many
// writes, and only the one to plane 0 alone, at offset 0 and 200 bytes long, is taken as its
// start.
bool StartsPresentation(const vpc::Event& e, uint16_t height) {
  if (e.kind != Ev::VideoWrite || e.b != 0) return false;
  if (height == 400) return e.a == 0x01 && e.c == 200;  // plane 0 of page 1's first group
  return e.c == TwkUnit::kPageSize;
}

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    // Must come before bios_ is read below: if an earlier test in this process left the fast timer
    // in, bios_ would otherwise record that handler instead of the machine's own.
    DoneFlic();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Names of parameterised tests hold a slash before the case name, which would split the
    // directory name into two path levels.
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / ("play_test_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::create_directories(dir_);
    bios_ = vpc::GetIntVec(8);
  }
  void TearDown() override {
    DoneFlic();
    vpc::LogEnable(false);
    // With an error code, remove_all reports a failed clean-up without throwing, so leftover files
    // do not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Opens f and loads `load` frames (all when 0, none when negative).
  void Load(const flicw::Flic& f, int load = 0) {
    const std::string path = (dir_ / "f.flc").string();
    ASSERT_TRUE(f.Write(path));
    ASSERT_EQ(InitFlic(tsupport::PStr(path).data()), 0);
    // ReadFrames takes the first and last frame to load, and a last of 0 means up to the end. A
    // negative load skips the call, which leaves the flic opened but with no frame stored.
    if (load >= 0) {
      ASSERT_EQ(ReadFrames(1, uint16_t(load)), 0);
    }
  }

  // Plays with a key that arrives at the end of pass `passes`.
  Shown Play(uint16_t speed, uint32_t passes) {
    // Playback polls the keyboard once at the end of each pass, so polls count passes. The script
    // wants a running total, hence the polls already made are added: after 7 polls, passes = 2
    // makes the key show at poll 9. This works for a delay of 0 too, where time could not tell the
    // passes apart.
    vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + passes, kKey);
    return PlayLogged(speed);
  }

  // Runs one playback under the log and turns its presentations into ticks. Tick 0 is the moment
  // Timer::Handler goes into vector 8, and presentations logged before that are not counted. The
  // key must have been scripted by the caller, or nothing ends a playback that meets no error.
  Shown PlayLogged(uint16_t speed) {
    Shown s;
    vpc::LogEnable(true);
    s.code = Zindelo(speed);
    s.log = vpc::LogTake();
    vpc::LogEnable(false);
    uint64_t installed = 0;
    bool seen = false;
    for (const auto& e : s.log) {
      if (!seen && e.kind == Ev::SetVec && e.a == 8 && e.p == uintptr_t(&Timer::Handler)) {
        installed = e.clock;
        seen = true;
      }
      if (seen && StartsPresentation(e, head.height)) {
        // Checked before the division, which would round a presentation between two ticks down and
        // hide it.
        EXPECT_EQ((e.clock - installed) % kTick, 0u) << "presentation between two ticks";
        s.ticks.push_back((e.clock - installed) / kTick);
      }
    }
    EXPECT_TRUE(seen) << "the fast timer was not installed";
    return s;
  }

  std::filesystem::path dir_;
  vpc::IntHandler bios_ = nullptr;
};

// The ticks a playback presents at: the set-up at 0, then one presentation
// `delay` after the previous for every chunk, and one more delay at the end
// of every pass.
std::vector<uint64_t> Expect(const std::vector<int>& chunksPerFrame, uint64_t delay, int passes) {
  // Expect({2, 0}, 25, 2) gives 0, 25, 50, 100, 125: two chunks at 25 and 50, nothing for the
  // empty frame, the end-of-pass wait up to 75, then the second pass from there.
  std::vector<uint64_t> out{0};
  uint64_t t = 0;
  for (int p = 0; p < passes; ++p) {
    for (int n : chunksPerFrame)
      for (int k = 0; k < n; ++k) out.push_back(t += delay);
    // Adds time but no entry, as the end of a pass waits without presenting. After the last pass
    // it therefore leaves no trace in the result.
    t += delay;
  }
  return out;
}

// ------------------------------------------------------------------ pacing

struct SpeedCase {
  const char* name;
  uint16_t magic;
  int32_t fileSpeed;
  uint16_t speedArg;
  int32_t converted;  // head.speed during and after playback
  uint64_t delay;     // ticks between presentations; 0: never waits
};

// Lets GoogleTest print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const SpeedCase& c) { return os << c.name; }

// An FLC speed is already in milliseconds; an FLI speed is multiplied by 14, so 5 becomes 70. A
// speedArg other than 0 replaces the file's speed before that step: fli_caller_5 ignores the 9 in
// the file. A result of zero or below waits for nothing, and every presentation then falls on tick
// 0.
const SpeedCase kSpeedCases[] = {
    {"flc_file_50", flicw::kFlcMagic, 50, 0, 50, 50},
    {"flc_caller_20", flicw::kFlcMagic, 50, 20, 20, 20},
    {"fli_file_5", flicw::kFliMagic, 5, 0, 70, 70},
    {"fli_caller_5", flicw::kFliMagic, 9, 5, 70, 70},
    {"fli_file_1", flicw::kFliMagic, 1, 0, 14, 14},
    {"flc_caller_1", flicw::kFlcMagic, 1000, 1, 1, 1},
    {"flc_zero", flicw::kFlcMagic, 0, 0, 0, 0},
    {"fli_zero", flicw::kFliMagic, 0, 0, 0, 0},
    {"flc_negative", flicw::kFlcMagic, -5, 0, -5, 0},
    {"flc_top_bit", flicw::kFlcMagic, INT32_MIN, 0, INT32_MIN, 0},
    // 0x10000000 * 14 keeps its low 32 bits: 0xE0000000, below zero.
    {"fli_overflow", flicw::kFliMagic, 0x10000000, 0, int32_t(0xE0000000u), 0},
    // 306783379 * 14 is 2^32 + 10: the low 32 bits wait 10 ms, not 49 days.
    {"fli_wraps_to_10", flicw::kFliMagic, 306783379, 0, 10, 10},
};

class Pacing : public PlayTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(Pacing, EveryChunkWaitsTheDelayAndEveryPassOneMore) {
  const SpeedCase& c = GetParam();
  Load(Frames(3, c.magic, c.fileSpeed));
  const Shown s = Play(c.speedArg, 2);
  EXPECT_EQ(s.code, 0);
  // For flc_file_50 this is 0, 50, 100, 150, 250, 300, 350: the gap of 100 in the middle is the
  // last chunk's successor waiting its own delay plus the end-of-pass one.
  EXPECT_EQ(s.ticks, Expect({1, 1, 1}, c.delay, 2));
  EXPECT_EQ(head.speed, c.converted);
  // The rule every host's sums use (engine/flicfile.h) says what was waited.
  EXPECT_EQ(SpeedMs(c.magic, c.fileSpeed, c.speedArg), c.converted);
  // SpeedMs keeps the sign of the converted speed while WaitedMs gives the time really spent: for
  // flc_negative they are -5 and 0.
  EXPECT_EQ(uint64_t(WaitedMs(c.magic, c.fileSpeed, c.speedArg)), c.delay);
}

INSTANTIATE_TEST_SUITE_P(Speeds, Pacing, ::testing::ValuesIn(kSpeedCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PlayTest, ColourAndPictureChunkPresentTwicePerFrame) {
  flicw::Flic f;
  f.head.speed = 30;
  std::vector<uint8_t> pal(768), pic(64000);
  for (int k = 0; k < 3; ++k) {
    for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint8_t((i * 3 + k * 11) & 0xFF);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = uint8_t(i / 320 + k * 40);
    f.AddFrame(flicw::MakeFrame({flicw::Color256Chunk(pal.data()), flicw::BrunChunk(pic.data(), 200)}));
  }
  Load(f);
  const Shown s = Play(0, 2);
  EXPECT_EQ(s.code, 0);
  // The colour chunk changes no pixel, yet it costs a delay and a presentation of its own, so each
  // frame counts twice.
  EXPECT_EQ(s.ticks, Expect({2, 2, 2}, 30, 2));
  // The last presentation showed the last frame.
  vpc::Picture shot;
  vpc::ScanOut(shot);
  ASSERT_EQ(shot.height, 200);
  for (int y : {0, 77, 199}) {
    const uint8_t idx = pic[size_t(y) * 320 + 5];
    const uint8_t v = uint8_t(pal[idx * 3] >> 2);  // 8-bit map -> 6-bit DAC
    EXPECT_EQ(shot.rgb[(size_t(y) * 320 + 5) * 3], uint8_t((v << 2) | (v >> 4))) << "line " << y;
  }
}

TEST_F(PlayTest, FramesWithoutChunksTakeNoTime) {
  flicw::Flic f;
  f.head.speed = 10;
  f.AddFrame(BlackFrame(0)).AddFrame(BlackFrame(2)).AddFrame(BlackFrame(0));
  Load(f);
  const Shown s = Play(0, 3);
  EXPECT_EQ(s.ticks, Expect({0, 2, 0}, 10, 3));
}

TEST_F(PlayTest, KeyMidPassEndsPlaybackAfterThePassAndStaysInTheBuffer) {
  Load(Frames(4, flicw::kFlcMagic, 50));
  // Arrives during the second chunk of the first pass.
  vpc::ScriptKeyAt(vpc::Now() + 75 * kTick, kKey);
  // PlayLogged and not Play, which would script a second key by poll count. The key comes at 75
  // ms, between the presentations at 50 and 100, but the pass still runs on to the one at 200.
  const Shown s = PlayLogged(0);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.ticks, Expect({1, 1, 1, 1}, 50, 1));
  EXPECT_TRUE(vpc::KeyPressed());
  // Playback only looks whether a key is there and leaves reading it to the caller. The buffer
  // must hold this one key and be empty after it.
  EXPECT_EQ(vpc::ReadKey(), kKey);
  EXPECT_FALSE(vpc::KeyPressed());
}

TEST_F(PlayTest, ZeroFramesShowBlackUntilAKey) {
  // The library refuses to load a range of no frames; nothing is stored.
  Load(Frames(0, flicw::kFlcMagic, 40), -1);
  const uint64_t t0 = vpc::Now();
  const Shown s = Play(0, 3);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.ticks, std::vector<uint64_t>{0});  // only the black set-up page
  // Passes without chunks leave no entry in ticks, so only the clock shows that each of the three
  // still waited its 40 ms.
  EXPECT_GE(vpc::Now() - t0, 3 * 40 * kTick);
  vpc::Picture shot;
  vpc::ScanOut(shot);
  ASSERT_EQ(shot.height, 200);
  for (uint8_t b : shot.rgb) ASSERT_EQ(b, 0);
}

// ------------------------------------------------------------------ result codes

TEST_F(PlayTest, HeightNeither200Nor400LeavesDisplayAloneButInstallsTimer) {
  for (uint16_t height : {300, 0, 199, 401}) {
    SCOPED_TRACE(height);
    Load(Frames(2, flicw::kFlcMagic, 10, height));
    const uint8_t mode = vpc::BiosGetMode();
    vpc::LogEnable(true);
    // The height is refused after the timer went in but before any mode switch or video write. The
    // caller therefore still owes a DoneFlic, which the second half of the loop checks.
    EXPECT_EQ(Zindelo(0), fe_WrongResolution);
    for (const auto& e : vpc::LogTake()) {
      EXPECT_NE(e.kind, Ev::SetMode);
      EXPECT_NE(e.kind, Ev::VideoWrite);
    }
    EXPECT_EQ(vpc::BiosGetMode(), mode);
    EXPECT_EQ(vpc::GetIntVec(8), &Timer::Handler);
    EXPECT_FALSE(TimerRestored);

    vpc::LogEnable(true);
    DoneFlic();
    std::vector<std::pair<uint16_t, uint32_t>> outs;
    std::vector<uintptr_t> vecs;
    for (const auto& e : vpc::LogTake()) {
      if (e.kind == Ev::Out8) outs.push_back({e.a, e.b});
      if (e.kind == Ev::SetVec) vecs.push_back(e.p);
    }
    // The control word goes to port 0x43 first, then the low and high byte of the count to port
    // 0x40. The PIT takes a count of 0 as 65536, the slow rate the BIOS handler expects.
    const std::vector<std::pair<uint16_t, uint32_t>> restore = {{0x43, 0x34}, {0x40, 0}, {0x40, 0}};
    EXPECT_EQ(outs, restore);
    EXPECT_EQ(vecs, std::vector<uintptr_t>{uintptr_t(bios_)});
    EXPECT_EQ(vpc::GetIntVec(8), bios_);
    EXPECT_TRUE(TimerRestored);
  }
}

TEST_F(PlayTest, ChunkCountBeyondTheFrameDataIsAGeneralError) {
  flicw::Flic f;
  f.head.speed = 10;
  f.AddFrame(BlackFrame());
  flicw::Frame bad = BlackFrame();
  // The frame claims two chunks but carries one. Its real chunk is shown at 20, and the search for
  // the second ends playback inside the first pass, long before the scripted key.
  bad.chunkCount = 2;
  f.AddFrame(bad);
  Load(f);
  const Shown s = Play(0, 5);
  EXPECT_EQ(s.code, fe_GeneralError);
  EXPECT_EQ(s.ticks, (std::vector<uint64_t>{0, 10, 20}));  // the chunks before it were shown
}

TEST_F(PlayTest, FiveByteTailIsNoChunkHeader) {
  flicw::Flic f;
  f.head.speed = 10;
  flicw::Frame bad = BlackFrame();
  bad.chunkCount = 2;
  // A chunk header is six bytes, a 4-byte size and a 2-byte type, so five leftover bytes must be
  // refused just like none at all.
  bad.tail = Bytes(5, 0);
  f.AddFrame(bad);
  Load(f);
  const Shown s = Play(0, 5);
  EXPECT_EQ(s.code, fe_GeneralError);
  EXPECT_EQ(s.ticks, (std::vector<uint64_t>{0, 10}));
}

struct TypeCase {
  const char* name;
  std::vector<uint16_t> frameMagics;  // the odd chunk sits in the first frame
  uint16_t type;
  uint8_t code;
};

std::ostream& operator<<(std::ostream& os, const TypeCase& c) { return os << c.name; }

class UnknownChunk : public PlayTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(UnknownChunk, RefusedOrSkippedByTheLastFramesMagic) {
  const TypeCase& c = GetParam();
  flicw::Flic f;
  f.head.speed = 10;
  for (size_t i = 0; i < c.frameMagics.size(); ++i) {
    // The odd chunk sits between two black ones, so the ticks tell whether playback stopped at it
    // or went on to the third.
    flicw::Frame fr = i == 0 ? flicw::MakeFrame({Black(), flicw::MakeChunk(c.type, Bytes(9, 0x5A)), Black()})
                             : BlackFrame();
    fr.magic = c.frameMagics[i];
    f.AddFrame(fr);
  }
  Load(f);
  const uint64_t t0 = vpc::Now();
  const Shown s = Play(0, 1);
  EXPECT_EQ(s.code, c.code);
  if (c.code == fe_InvalidType) {
    // Refused at once: no wait and no presentation after the chunk before it.
    EXPECT_EQ(s.ticks, (std::vector<uint64_t>{0, 10}));
    EXPECT_EQ(vpc::Now() - t0, 10 * kTick);
  } else {
    std::vector<int> chunks(c.frameMagics.size(), 1);
    // A skipped chunk draws nothing but still takes its delay and presentation, so the first frame
    // counts three. With two frames the ticks are 0, 10, 20, 30, 40.
    chunks[0] = 3;
    EXPECT_EQ(s.ticks, Expect(chunks, 10, 1));
  }
}

// The two mixed cases show which frame decides: type3_prefix_last passes although the chunk's own
// frame has the plain magic, and type3_prefix_first fails although its own frame has the prefix
// magic.
const TypeCase kTypeCases[] = {
    {"type3_frames", {flicw::kFrameMagic, flicw::kFrameMagic}, 3, fe_InvalidType},
    {"type3_prefix", {flicw::kPrefixMagic, flicw::kPrefixMagic}, 3, 0},
    {"type3_prefix_last", {flicw::kFrameMagic, flicw::kPrefixMagic}, 3, 0},
    {"type3_prefix_first", {flicw::kPrefixMagic, flicw::kFrameMagic}, 3, fe_InvalidType},
    {"type0_frames", {flicw::kFrameMagic}, 0, fe_InvalidType},
    {"type65535_prefix", {flicw::kPrefixMagic}, 0xFFFF, 0},
    {"mini_frames", {flicw::kFrameMagic}, 18, 0},
};

INSTANTIATE_TEST_SUITE_P(Types, UnknownChunk, ::testing::ValuesIn(kTypeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ------------------------------------------------------------------ 400 lines

TEST_F(PlayTest, FourHundredLinesPresentBothPagesEveryTime) {
  flicw::Flic f;
  f.head.height = 400;
  f.head.speed = 25;
  std::vector<uint8_t> pal(768, 0), pic(320 * 400);
  pal[1 * 3] = 255;      // colour 1: red
  pal[2 * 3 + 2] = 255;  // colour 2: blue
  // Each page gets a colour of its own, so a page shown in the other's place would be seen in the
  // scan-out below.
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = i < 320 * 200 ? 1 : 2;
  f.AddFrame(flicw::MakeFrame({flicw::Color256Chunk(pal.data()), flicw::BrunChunk(pic.data(), 400)}));
  f.AddFrame(BlackFrame(0));
  Load(f);
  const Shown s = Play(0, 2);
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(s.ticks, Expect({2, 0}, 25, 2));

  // Between one presentation's start and the next, every plane of both pages
  // is written: 16000 bytes per plane and page, page 2 from offset 16000.
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.log.size(); ++i)
    if (StartsPresentation(s.log[i], 400)) starts.push_back(i);
  // The end of the log closes the last presentation's range. It also means that a size of 2 stands
  // for one real presentation.
  starts.push_back(s.log.size());
  ASSERT_GE(starts.size(), 2u);
  for (size_t p = 0; p + 1 < starts.size(); ++p) {
    uint32_t bytes[2][4] = {};
    for (size_t i = starts[p]; i < starts[p + 1]; ++i) {
      const auto& e = s.log[i];
      if (e.kind != Ev::VideoWrite) continue;
      const int page = e.b >= 16000 ? 1 : 0;
      // One write can go to several planes at once through its mask, and its length then counts
      // for each of them. A page of 320 * 200 pixels over four planes makes 16000 bytes.
      for (int pl = 0; pl < 4; ++pl)
        if (e.a & (1 << pl)) bytes[page][pl] += e.c;
    }
    for (int page = 0; page < 2; ++page)
      for (int pl = 0; pl < 4; ++pl)
        EXPECT_EQ(bytes[page][pl], 16000u) << "presentation " << p << " page " << page << " plane " << pl;
  }

  vpc::Picture shot;
  vpc::ScanOut(shot);
  ASSERT_EQ(shot.height, 400);
  auto px = [&](int y, int x) { return &shot.rgb[(size_t(y) * 320 + x) * 3]; };
  EXPECT_EQ(px(10, 3)[0], 255);
  EXPECT_EQ(px(10, 3)[2], 0);
  EXPECT_EQ(px(390, 300)[0], 0);
  EXPECT_EQ(px(390, 300)[2], 255);
}

// ------------------------------------------------------------------ mended cases

struct AgainCase {
  const char* name;
  uint16_t magic;
  uint16_t height;
  int32_t fileSpeed;
  uint16_t speedArg;
  uint64_t delay;
};

std::ostream& operator<<(std::ostream& os, const AgainCase& c) { return os << c.name; }

class SecondPlay : public PlayTest, public ::testing::WithParamInterface<AgainCase> {};

TEST_P(SecondPlay, SameDelayAndNoMemoryLost) {
  const AgainCase& c = GetParam();
  Load(Frames(2, c.magic, c.fileSpeed, c.height));
  const Shown first = Play(c.speedArg, 1);
  ASSERT_EQ(first.code, 0);
  EXPECT_EQ(first.ticks, Expect({1, 1}, c.delay, 1));
  const size_t free1 = vpc::MemAvail();
  const int32_t speed1 = head.speed;
  // Takes out the key the first playback left in the buffer, so that the second is not ended by
  // it.
  vpc::ReadKey();

  const Shown second = Play(c.speedArg, 1);
  ASSERT_EQ(second.code, 0);
  EXPECT_EQ(second.ticks, Expect({1, 1}, c.delay, 1));
  // Playback stores the converted speed in head.speed, so a second conversion would show here: 5
  // becomes 70, and converting again would give 980.
  EXPECT_EQ(head.speed, speed1);
  EXPECT_EQ(vpc::MemAvail(), free1);
  // Still the machine's handler underneath, put back once.
  EXPECT_EQ(Timer::BIOSTimerHandler, bios_);
  DoneFlic();
  EXPECT_EQ(vpc::GetIntVec(8), bios_);
}

const AgainCase kAgainCases[] = {
    {"fli_200", flicw::kFliMagic, 200, 5, 0, 70},
    {"fli_200_caller", flicw::kFliMagic, 200, 9, 3, 42},
    {"flc_200", flicw::kFlcMagic, 200, 33, 0, 33},
    {"fli_400", flicw::kFliMagic, 400, 2, 0, 28},
};

INSTANTIATE_TEST_SUITE_P(Again, SecondPlay, ::testing::ValuesIn(kAgainCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PlayTest, TwoPlaysHoldOnePage1) {
  Load(Frames(1, flicw::kFlcMagic, 5));
  // Read after Load, so the stored frames are not counted and the difference is only what playback
  // itself keeps.
  const size_t before = vpc::MemAvail();
  ASSERT_EQ(Play(0, 1).code, 0);
  vpc::ReadKey();
  ASSERT_EQ(Play(0, 1).code, 0);
  vpc::ReadKey();
  EXPECT_EQ(before - vpc::MemAvail(), TwkUnit::kPageSize);
}

struct ShortCase {
  const char* name;
  int fileFrames;
  // Must not be 0 here: Load would take that as every frame, while the expected ticks would count
  // none.
  int load;  // frames loaded; negative: ReadFrames never called
};

std::ostream& operator<<(std::ostream& os, const ShortCase& c) { return os << c.name; }

class ShortStore : public PlayTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortStore, PassEndsAtTheLastStoredFrame) {
  const ShortCase& c = GetParam();
  Load(Frames(c.fileFrames, flicw::kFlcMagic, 10), c.load);
  const Shown s = Play(0, 3);
  EXPECT_EQ(s.code, 0);
  // The pass ends at the last stored frame even though the file has more. For two_of_five the
  // ticks are 0, 10, 20, 40, 50, 70, 80; for none_loaded only the black page at 0 is left.
  EXPECT_EQ(s.ticks, Expect(std::vector<int>(size_t(c.load < 0 ? 0 : c.load), 1), 10, 3));
}

const ShortCase kShortCases[] = {
    {"two_of_five", 5, 2},
    {"one_of_three", 3, 1},
    {"none_loaded", 4, -1},
};

INSTANTIATE_TEST_SUITE_P(Stores, ShortStore, ::testing::ValuesIn(kShortCases),
                         [](const auto& i) { return std::string(i.param.name); });

class ShortOfMemory : public PlayTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(ShortOfMemory, NoPageAfterTheModeSwitchAndNothingPresented) {
  const uint16_t height = GetParam();
  Load(Frames(1, flicw::kFlcMagic, 5, height));
  // One byte less than a page needs. It has to follow Load, which takes memory for the frame
  // itself.
  vpc::SetMemoryFree(TwkUnit::kPageSize - 1);
  vpc::LogEnable(true);
  EXPECT_EQ(Zindelo(0), fe_NotEnoughMemory);
  bool modeSet = false, shown = false;
  for (const auto& e : vpc::LogTake()) {
    modeSet |= e.kind == Ev::SetMode && e.a == 0x13;
    shown |= StartsPresentation(e, height);
  }
  EXPECT_TRUE(modeSet);
  EXPECT_FALSE(shown);
  EXPECT_EQ(TwkUnit::screen21, nullptr);
  EXPECT_EQ(TwkUnit::screen22, nullptr);
  // The timer stays installed after this error too, and DoneFlic in TearDown puts the old handler
  // back.
  EXPECT_FALSE(TimerRestored);
}

INSTANTIATE_TEST_SUITE_P(Heights, ShortOfMemory, ::testing::Values(200, 400));

}  // namespace
