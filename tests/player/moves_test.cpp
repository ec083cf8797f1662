// The player's moves in the pass on the simulated clock, against the
// pictures of a playback nobody touched: after a seek, a step on and a step
// back the picture up is the one the pass shows at that moment, and from
// there playback goes on at the file's pace; the loop plays its pictures
// again and again; under both timings and at other speeds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Brenmoor.h"
#include "platform/vpc/vpc.h"
#include "player/player.h"
#include "tests/support/support.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"

namespace {

namespace fs = std::filesystem;
using flicw::Bytes;
constexpr uint64_t kSecond = vpc::kPitHz, kTick = 1193;
constexpr uint16_t SPACE = 0x3920, kQ = 0x1071, kRight = 0x4D00, kLeft = 0x4B00, kUp = 0x4800, kDown = 0x5000,
                   kHome = 0x4700, kDot = 0x342E, kComma = 0x332C, kShiftRight = 0x4D36, kShiftLeft = 0x4B34,
                   kL = 0x266C;

// A picture of the stream: where it came (clocks from the playback's first
// picture), what it showed, and whether a run ahead passed over it.
struct Seen {
  uint64_t at = 0;
  Bytes pixels, palette;
  bool shown_ahead = false;
  bool passed = false;  // shown and gone during a run ahead: never up
};

// 150 frames, each its own picture (stripes moved on), one of them empty
// (the picture before stays a frame time longer under frame timing): a
// pass of about 4.5 s at 30 ms a frame.
Bytes Stripes(int seed) {
  Bytes pic(320 * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) pic[size_t(y) * 320 + x] = uint8_t(1 + (x / 8 + y / 10 + seed) % 7);
  return pic;
}

flicw::Flic Animation() {
  flicw::Flic flic;
  flic.head.speed = 30;
  Bytes pal(768);
  for (int i = 0; i < 768; ++i) pal[i] = uint8_t((i * 7) & 63);
  for (int f = 0; f < 150; ++f) {
    const Bytes pic = Stripes(f);
    if (f == 0)
      flic.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(pal.data()), flicw::BrunChunk(pic.data(), 200)}));
    else if (f == 70)
      flic.AddFrame(flicw::MakeFrame());
    else
      flic.AddFrame(flicw::MakeFrame({flicw::BrunChunk(pic.data(), 200)}));
  }
  return flic;
}

struct Playback {
  std::mutex mu;
  std::vector<Seen> seen;  // guarded by mu
  uint64_t origin = 0;
  bool started = false;
  // Keys pushed from the program's thread as a picture comes: its index.
  std::vector<std::pair<size_t, uint16_t>> at_picture;
  uint64_t last_left = 0;  // when the last picture left
};

void Shown(const vpc::StreamPicture& p, void* user) {
  Playback& r = *static_cast<Playback*>(user);
  if (!r.started) {
    r.started = true;
    r.origin = p.shown_clock;
  }
  Seen s;
  s.at = p.shown_clock - r.origin;
  s.pixels.assign(p.pixels, p.pixels + size_t(p.width) * p.height);
  s.palette.assign(p.palette, p.palette + 768);
  s.shown_ahead = vpc::RunningAhead();
  {
    std::lock_guard<std::mutex> lk(r.mu);
    r.seen.push_back(std::move(s));
  }
  for (const auto& [index, key] : r.at_picture)
    if (index == r.seen.size() - 1) vpc::PushKey(key);
}

// A picture shown and gone during a run ahead was passed over (the one up
// where it began was up, the one where it ends stays, and leaves later).
void Left(const vpc::StreamPicture& p, void* user) {
  Playback& r = *static_cast<Playback*>(user);
  r.last_left = p.shown_clock + p.clocks - r.origin;
  std::lock_guard<std::mutex> lk(r.mu);
  if (!r.seen.empty()) r.seen.back().passed = r.seen.back().shown_ahead && vpc::RunningAhead();
}

struct Setting {
  const char* name;
  bool frame_timing;
  uint16_t speed;  // ZINDELO's: 0 the file's
  double factor;   // the real clock's rate
};

class Moves : public ::testing::TestWithParam<Setting> {
 protected:
  void SetUp() override {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::Reset();
    vpc::KeyboardUseStdin(false);
    path_ = fs::temp_directory_path() / ("player_moves_" + std::to_string(getpid()) + ".flc");
    ASSERT_TRUE(Animation().Write(path_.string()));
    ASSERT_TRUE(player::SetSpeed(GetParam().factor));
    // The pictures nobody touched: one pass for its length, three for
    // what each shows when.
    Playback one;
    Play(one, 1, false);
    length_ = one.last_left;
    ASSERT_GT(length_, 4 * kSecond);
    Play(truth_, 3, false);
    for (const Seen& s : truth_.seen)
      if (s.at < length_) starts_.push_back(s.at);
  }
  void TearDown() override {
    vpc::Reset();
    fs::remove(path_);
  }

  // The engine's playback, as a host plays it: `passes` of them (a key at
  // the end of the last), else until a quit; the player's keys on or not.
  void Play(Playback& r, uint32_t passes, bool keys) {
    vpc::SetPictureHandlers(&Shown, &Left, &r);
    Brenmoor::frametiming = GetParam().frame_timing;
    const Bytes name = tsupport::PStr(path_.string());
    EXPECT_EQ(Brenmoor::InitFlic(name.data()), 0);
    EXPECT_EQ(Brenmoor::ReadFrames(1, 0), 0);
    if (passes) vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + passes, 0x011B);
    if (keys) player::SetKeys(true);
    try {
      vpc::QuitUnwinds quits;
      EXPECT_EQ(Brenmoor::Zindelo(GetParam().speed), 0);
    } catch (const vpc::QuitAsked&) {
    }
    if (keys) player::SetKeys(false);
    vpc::EndPictureStream();
    vpc::BiosSetMode(3);
    while (vpc::KeyPressed()) vpc::ReadKey();
    Brenmoor::DoneFlic();
    vpc::SetPictureHandlers(nullptr, nullptr, nullptr);
  }

  // Every pass after the first shows what the second does: `at` (clocks
  // from the first picture) as a moment of the first or the second.
  uint64_t Mapped(uint64_t at) const { return at >= length_ ? length_ + at % length_ : at; }
  // The untouched playback's picture at `at`.
  const Seen& Truth(uint64_t at) const {
    at = Mapped(at);
    const Seen* best = &truth_.seen.front();
    for (const Seen& s : truth_.seen)
      if (s.at <= at) best = &s;
    return *best;
  }
  size_t PictureAt(uint64_t moment) const {
    size_t j = 0;
    for (size_t i = 0; i < starts_.size(); ++i)
      if (starts_[i] <= moment) j = i;
    return j;
  }

  fs::path path_;
  uint64_t length_ = 0;
  Playback truth_;
  std::vector<uint64_t> starts_;  // of the first pass's pictures
};

template <typename F>
bool Within(int ms, F done) {
  return tsupport::Within(ms, done, 2);
}

TEST_P(Moves, EachMoveShowsThePicturesMomentAndHoldsThere) {
  Playback run;
  run.at_picture = {{20, SPACE}};  // paused at the 21st picture of the first pass
  std::thread program([&] { Play(run, 0, true); });
  ASSERT_TRUE(Within(20000, [] { return player::Paused(); }));
  const uint64_t second = kSecond;
  // Each move from where the one before left it: the moment of the pass it
  // goes to, and whether that lies in the next pass (behind).
  struct Case {
    const char* what;
    uint16_t key;
  } cases[] = {
      {"Right", kRight},
      {"Right", kRight},
      {"Up", kUp},
      {"Up (past the end)", kUp},
      {"Left", kLeft},
      {"Down", kDown},
      {"Down (past the start)", kDown},
      {". on", kDot},
      {"Shift+Right on", kShiftRight},
      {", back", kComma},
      {"Shift+Left back", kShiftLeft},
      {", back from the first: the last", kComma},
      {". on from the last: the first", kDot},
      {"Up", kUp},
      {"Home", kHome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t now = vpc::Now() - run.origin;
    const uint32_t pass = uint32_t(now / length_);
    const uint64_t moment = now % length_;
    const size_t j = PictureAt(moment);
    uint64_t to = moment;
    switch (c.key) {
      case kRight:
        to = moment + second;
        break;
      case kUp:
        to = moment + 5 * second;
        break;
      case kLeft:
        to = moment > second ? moment - second : 0;
        break;
      case kDown:
        to = moment > 5 * second ? moment - 5 * second : 0;
        break;
      case kHome:
        to = 0;
        break;
      case kDot:
      case kShiftRight:
        to = j + 1 < starts_.size() ? starts_[j + 1] : length_;
        break;
      default:
        to = j > 0 ? starts_[j - 1] : starts_.back();
        break;
    }
    // Behind: the same moment of the next pass.  Past the last picture:
    // that one, in this pass when the player knows the pass's end, else in
    // the next (it learns where the first pass ends at its end).
    const bool known = player::State().count != 0;
    uint64_t want = 0;
    if (to == length_)
      want = uint64_t(pass + 1) * length_;
    else if (to > starts_.back())
      want = (known ? pass : pass + 1) * length_ + starts_.back();
    else
      want = (to < moment ? pass + 1 : pass) * length_ + to;
    vpc::PushKey(c.key);
    ASSERT_TRUE(Within(20000, [] { return !player::Moving() && player::Paused(); }));
    const uint64_t got = vpc::Now() - run.origin;
    EXPECT_LE(got, want);
    EXPECT_LT(want - got, kTick) << "the last tick at or before the moment";
    Seen up;
    {
      std::lock_guard<std::mutex> lk(run.mu);
      up = run.seen.back();
    }
    EXPECT_FALSE(up.passed);
    const Seen& truth = Truth(want);
    EXPECT_TRUE(up.pixels == truth.pixels && up.palette == truth.palette)
        << "the picture up is not the one the pass shows at " << want << " (got " << got << ")";
    const player::NoteState s = player::State();
    EXPECT_EQ(s.number, PictureAt(want % length_) + 1);
    EXPECT_EQ(s.at_ms, vpc::Ms(got % length_));
    // Known once the first pass is over.
    EXPECT_EQ(s.count, got >= length_ ? starts_.size() : 0u);
    EXPECT_EQ(s.length_ms, got >= length_ ? vpc::Ms(length_) : 0u);
    EXPECT_TRUE(s.paused);
  }
  vpc::PushKey(kQ);
  program.join();
}

// A seek while playing goes on at the file's pace: after the pictures the
// run ahead passed over, each picture comes when and as the untouched
// playback shows it.
TEST_P(Moves, PlayingOnFromWhereASeekGoes) {
  Playback run;
  // Right at the 10th picture, Left at the 60th, Up at the 100th: each
  // while playing.
  run.at_picture = {{9, kRight}, {60, kLeft}, {200, kUp}};
  std::thread program([&] { Play(run, 0, true); });
  ASSERT_TRUE(Within(20000, [&] {
    std::lock_guard<std::mutex> lk(run.mu);
    return run.seen.size() > 400;
  }));
  vpc::PushKey(kQ);
  program.join();
  size_t passed = 0, after_a_move = 0;
  bool was_passed = false;
  for (const Seen& s : run.seen) {
    if (s.passed) {
      ++passed;
      was_passed = true;
      continue;
    }
    const Seen& truth = Truth(s.at);
    EXPECT_TRUE(s.pixels == truth.pixels && s.palette == truth.palette) << "picture at " << s.at;
    // Past the first one after a move, each comes exactly as it starts.
    if (!was_passed) {
      EXPECT_EQ(truth.at, Mapped(s.at)) << "picture at " << s.at;
    }
    if (was_passed) ++after_a_move;
    was_passed = false;
  }
  EXPECT_GT(passed, 20u) << "the moves passed pictures over";
  EXPECT_EQ(after_a_move, 3u) << "one picture where each move got to";
}

// l marks a loop's start, then its end; the pictures between come again
// and again, each as the pass shows it; a third l ends the loop.
TEST_P(Moves, TheLoopPlaysItsPicturesAgain) {
  Playback run;
  run.at_picture = {{30, kL}, {45, kL}};
  std::thread program([&] { Play(run, 0, true); });
  auto shown = [&] {
    std::lock_guard<std::mutex> lk(run.mu);
    size_t n = 0;
    for (const Seen& s : run.seen) n += s.passed ? 0 : 1;
    return n;
  };
  ASSERT_TRUE(Within(20000, [&] { return shown() > 30 + 16 * 4; }));
  vpc::PushKey(kL);  // the loop ends: on to the pass's end
  ASSERT_TRUE(Within(20000, [&] { return player::State().loop == 0; }));
  const size_t ended = shown();
  ASSERT_TRUE(Within(20000, [&] { return shown() > ended + 200; }));
  vpc::PushKey(kQ);
  program.join();
  std::vector<Seen> up;
  for (const Seen& s : run.seen)
    if (!s.passed) up.push_back(s);
  // The loop's pictures: the 31st to the 46th of the pass, each as it starts
  // there, but the 31st where the loop goes back to (the moment of the
  // first l, a little after it starts).
  const std::vector<Seen>& truth = truth_.seen;
  ASSERT_GE(up.size(), size_t(30 + 16 * 4));
  for (size_t i = 0; i < 30 + 16 * 4; ++i) {
    SCOPED_TRACE(i);
    const size_t want = i < 30 ? i : 30 + (i - 30) % 16;
    EXPECT_TRUE(up[i].pixels == truth[want].pixels) << "picture " << i << " is not the pass's " << want;
    const uint64_t moment = Mapped(up[i].at) % length_;
    if (i >= 46 && want == 30) {
      EXPECT_GE(moment, truth[30].at);
      EXPECT_LT(moment, truth[31].at);
    } else {
      EXPECT_EQ(moment, truth[want].at) << "its moment in the pass";
    }
  }
  // Ended: the pictures go on past the loop's end.
  bool past = false;
  for (size_t i = ended; i < up.size(); ++i) past = past || up[i].pixels == truth[60].pixels;
  EXPECT_TRUE(past);
}

const Setting kSettings[] = {
    {"system_timing", false, 0, 1},
    {"frame_timing", true, 0, 1},
    {"system_timing_speed_45", false, 45, 1},
    {"frame_timing_twice_as_fast", true, 0, 2},
    {"system_timing_a_tenth_slower", false, 0, 0.9},
};
INSTANTIATE_TEST_SUITE_P(Settings, Moves, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
