// The picture stream through the host side (zindelo_host.h): what a host's
// callbacks receive while ZINDELO plays on the simulated clock, under both
// timings, and the capture as one more consumer of the same stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/zindelo.h"
#include "library/zindelo_host.h"
#include "platform/vpc/vpc.h"
#include "tests/support/pngfile.h"
#include "tests/support/support.h"
#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"

namespace {

namespace fs = std::filesystem;
using flicw::Bytes;

struct Got {
  int width = 0, height = 0;
  Bytes pixels, palette;
  uint32_t ms = 0, index = 0;
  bool operator==(const Got&) const = default;
};

struct Heard {
  std::vector<Got> left, shown;
};
std::vector<uint16_t> shapes_seen;  // pixel_x, pixel_y of every picture that left

Got Copy(const zindelo_picture* p) {
  Got g;
  g.width = p->width;
  g.height = p->height;
  g.pixels.assign(p->pixels, p->pixels + size_t(p->width) * p->height);
  g.palette.assign(p->palette, p->palette + 768);
  g.ms = p->milliseconds;
  g.index = p->index;
  return g;
}

void OnLeft(const zindelo_picture* p, void* user) { static_cast<Heard*>(user)->left.push_back(Copy(p)); }
void OnShown(const zindelo_picture* p, void* user) { static_cast<Heard*>(user)->shown.push_back(Copy(p)); }

// Pictures made of stripes of a few indices, so that each differs from the
// one before.
Bytes Stripes(int lines, int seed) {
  Bytes pic(size_t(320) * lines);
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < 320; ++x) pic[size_t(y) * 320 + x] = uint8_t(1 + (x / 40 + y / 25 + seed) % 6);
  return pic;
}

// 6-bit palette for the 64-level colour chunk: entry i = (i, 2i, 63 - i) & 63,
// with `shift` added to the red of entries 1..6 (the ones the stripes use).
Bytes Palette64(int shift) {
  Bytes pal(768);
  for (int i = 0; i < 256; ++i) {
    pal[i * 3] = uint8_t((i + (i >= 1 && i <= 6 ? shift : 0)) & 63);
    pal[i * 3 + 1] = uint8_t((2 * i) & 63);
    pal[i * 3 + 2] = uint8_t((63 - i) & 63);
  }
  return pal;
}

Bytes Expand(const Bytes& pal64) {
  Bytes out(768);
  for (int i = 0; i < 768; ++i) out[i] = uint8_t((pal64[i] << 2) | (pal64[i] >> 4));
  return out;
}

// frame 1: colour map and whole picture (two chunks); frame 2: a delta;
// frame 3: no chunks (unless `filled`: a delta); frame 4: a colour map that
// changes entries the picture uses, and a delta.
struct Fixture {
  flicw::Flic flic;
  int32_t speed = 0;
  // The blank page of the set-up, then the picture after frames 1, 2, 3, 4.
  std::vector<Bytes> pics;
  Bytes pal1, pal2;  // 8-bit
};

Fixture MakeFixture(int lines, bool filled, int32_t speed = 50) {
  Fixture fx;
  fx.flic.head.speed = speed;
  fx.speed = speed;
  fx.flic.head.height = uint16_t(lines);
  const Bytes p1 = Palette64(0), p2 = Palette64(9);
  fx.pal1 = Expand(p1);
  fx.pal2 = Expand(p2);
  const Bytes a = Stripes(lines, 0), b = Stripes(lines, 1), c = Stripes(lines, 2), d = Stripes(lines, 3);
  fx.flic.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(p1.data()), flicw::BrunChunk(a.data(), lines)}));
  fx.flic.AddFrame(flicw::MakeFrame({flicw::DeltaChunk(a.data(), b.data(), lines)}));
  if (filled) {
    fx.flic.AddFrame(flicw::MakeFrame({flicw::DeltaChunk(b.data(), c.data(), lines)}));
  } else {
    fx.flic.AddFrame(flicw::MakeFrame());
  }
  const Bytes& third = filled ? c : b;
  fx.flic.AddFrame(flicw::MakeFrame(
      {flicw::Color64Chunk(p2.data(), p1.data()), flicw::DeltaChunk(third.data(), d.data(), lines)}));
  fx.pics = {Bytes(a.size(), 0), a, b, third, d};
  return fx;
}

class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("zindelo_stream_" + std::to_string(getpid()) + ".flc");
    vpc::SetClockMode(vpc::ClockMode::Simulated);
  }
  void TearDown() override {
    zindelo_on_picture(nullptr, nullptr);
    zindelo_on_picture_shown(nullptr, nullptr);
    zindelo_set_timing(ZINDELO_TIMING_SYSTEM);
    fs::remove(path_);
  }

  // One pass of `flic`, the callbacks set: what they heard, and the machine
  // time at ZINDELO's call and return.
  Heard Play(const flicw::Flic& flic, uint64_t* start_clock = nullptr, uint64_t* end_clock = nullptr) {
    Heard h;
    EXPECT_TRUE(flic.Write(path_.string()));
    const Bytes name = tsupport::PStr(path_.string());
    EXPECT_EQ(INITFLIC(name.data()), 0);
    EXPECT_EQ(READFRAMES(1, 0), 0);
    EXPECT_EQ(zindelo_on_picture(&OnLeft, &h), 0);
    EXPECT_EQ(zindelo_on_picture_shown(&OnShown, &h), 0);
    EXPECT_EQ(zindelo_stop_after_passes(1), 0);
    if (start_clock) *start_clock = vpc::Now();
    EXPECT_EQ(ZINDELO(0), 0);
    if (end_clock) *end_clock = vpc::Now();
    EXPECT_EQ(zindelo_on_picture(nullptr, nullptr), 0);
    EXPECT_EQ(zindelo_on_picture_shown(nullptr, nullptr), 0);
    zindelo_text_mode();
    EXPECT_GE(zindelo_take_key(), 0);
    DONEFLIC();
    return h;
  }

  fs::path path_;
};

// PIT clocks of the 1000 Hz timer's tick: a wait of n milliseconds is n
// ticks of it, a little less than n milliseconds of machine time.
constexpr uint64_t kTick = 1193;

struct Want {
  size_t pic;  // index into Fixture::pics
  bool second_palette;
  int waits;  // how many waits of the file's speed it stayed up
};

// The pictures and their times, counted from `start` (the first picture is
// shown at the first wait, the set-up taking no machine time): each
// picture's milliseconds are the playback's milliseconds at its end less
// those at its start, so the running total never drifts.
void ExpectStream(const Fixture& fx, const Heard& h, uint64_t start, const std::vector<Want>& want) {
  ASSERT_EQ(h.left.size(), want.size());
  ASSERT_EQ(h.shown.size(), want.size()) << "every picture shown leaves";
  uint64_t at = start;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const Got& g = h.left[i];
    EXPECT_EQ(g.index, i);
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.height, int(fx.pics[0].size() / 320));
    EXPECT_TRUE(g.pixels == fx.pics[want[i].pic]) << "pixels of picture " << want[i].pic;
    EXPECT_TRUE(g.palette == (want[i].second_palette ? fx.pal2 : fx.pal1));
    const uint64_t until = at + uint64_t(want[i].waits) * uint64_t(fx.speed) * kTick;
    EXPECT_EQ(g.ms, vpc::Ms(until - start) - vpc::Ms(at - start));
    EXPECT_NEAR(double(g.ms), double(want[i].waits * fx.speed), 1.0);
    at = until;
    Got shown = h.shown[i];
    EXPECT_EQ(shown.ms, 0u) << "a picture being shown has stayed no time";
    shown.ms = g.ms;
    EXPECT_TRUE(shown == g) << "shown and left are the same picture";
  }
}

// The system's timing: one wait and one picture per chunk, so the colour
// map of frame 1 shows the blank page in its colours for a wait, and the
// one of frame 4 the picture before; the pass ends with one more wait
// (6 waits for 5 chunks).
TEST_F(Stream, SystemTimingEveryChunkAndTheEndOfThePass) {
  for (int lines : {200, 400}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    const Fixture fx = MakeFixture(lines, false);
    uint64_t start = 0, end = 0;
    const Heard h = Play(fx.flic, &start, &end);
    ExpectStream(fx, h, start, {{0, false, 2}, {1, false, 1}, {2, true, 2}, {4, true, 1}});
    EXPECT_EQ(end - start, 6 * 50 * kTick);
  }
}

// Frame timing: one picture per frame, each up for the file's speed; an
// empty frame holds the picture before for one more frame time.
TEST_F(Stream, FrameTimingOnePicturePerFrameEachTheFilesSpeed) {
  struct Case {
    const char* what;
    bool filled;
    int32_t speed;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"four frames", true, 50, {{1, false, 1}, {2, false, 1}, {3, false, 1}, {4, true, 1}}},
      {"an empty third frame", false, 50, {{1, false, 1}, {2, false, 2}, {4, true, 1}}},
      {"a speed of 33 ms", true, 33, {{1, false, 1}, {2, false, 1}, {3, false, 1}, {4, true, 1}}},
  };
  ASSERT_EQ(zindelo_set_timing(ZINDELO_TIMING_FRAMES), 0);
  for (const Case& c : cases) {
    for (int lines : {200, 400}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(lines) + " lines");
      const Fixture fx = MakeFixture(lines, c.filled, c.speed);
      uint64_t start = 0, end = 0;
      const Heard h = Play(fx.flic, &start, &end);
      ExpectStream(fx, h, start, c.want);
      EXPECT_EQ(end - start, 4 * uint64_t(c.speed) * kTick) << "four frames, four frame times";
    }
  }
  EXPECT_EQ(zindelo_set_timing(2), -1);
  EXPECT_EQ(zindelo_set_timing(-1), -1);
}

// A file the system refuses (a prefix chunk before frame 1, here) played
// through the library's own path: the same pictures with the same times as
// the system gives the same frames without the prefix, under both timings,
// each picture with its size and pixel shape.  Off until a host turns it on,
// and never for a file the system plays.
TEST_F(Stream, AFileTheSystemRefusesPlaysWithTheSameStream) {
  const Fixture fx = MakeFixture(200, true);
  flicw::Flic refused;
  refused.head = fx.flic.head;
  Bytes prefix;
  flicw::Put32(prefix, 6 + 10);
  flicw::Put16(prefix, 0xF100);
  prefix.insert(prefix.end(), 10, 0);
  refused.AddRaw(prefix);
  for (const auto& piece : fx.flic.pieces) refused.AddFrame(piece.frame);
  ASSERT_TRUE(refused.Write(path_.string()));
  EXPECT_EQ(zindelo_play_refused(path_.c_str(), 0), -1) << "off by default";
  ASSERT_EQ(zindelo_show_any(1), 0);
  struct Case {
    int timing;
    std::vector<Want> want;
    int waits;
  };
  const Case cases[] = {
      {ZINDELO_TIMING_SYSTEM, {{0, false, 2}, {1, false, 1}, {2, false, 1}, {3, true, 2}, {4, true, 1}}, 7},
      {ZINDELO_TIMING_FRAMES, {{1, false, 1}, {2, false, 1}, {3, false, 1}, {4, true, 1}}, 4},
  };
  std::vector<uint16_t> shapes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timing == ZINDELO_TIMING_SYSTEM ? "system timing" : "frame timing");
    ASSERT_EQ(zindelo_set_timing(c.timing), 0);
    Heard h;
    ASSERT_TRUE(refused.Write(path_.string()));
    EXPECT_EQ(zindelo_on_picture_shown(&OnShown, &h), 0);
    EXPECT_EQ(zindelo_on_picture(
                  [](const zindelo_picture* p, void* user) {
                    static_cast<Heard*>(user)->left.push_back(Copy(p));
                    shapes_seen.push_back(p->pixel_x);
                    shapes_seen.push_back(p->pixel_y);
                  },
                  &h),
              0);
    EXPECT_EQ(zindelo_stop_after_passes(1), 0);
    const uint64_t start = vpc::Now();
    EXPECT_EQ(zindelo_play_refused(path_.c_str(), 0), 0) << zindelo_failure();
    const uint64_t end = vpc::Now();
    EXPECT_EQ(zindelo_on_picture(nullptr, nullptr), 0);
    EXPECT_EQ(zindelo_on_picture_shown(nullptr, nullptr), 0);
    EXPECT_EQ(
        std::string(zindelo_refused_note()),
        "a prefix chunk (F100h) stands before frame 1, which the system does not read; shown in the 4:3 box");
    zindelo_text_mode();
    EXPECT_GE(zindelo_take_key(), 0);
    ExpectStream(fx, h, start, c.want);
    EXPECT_EQ(end - start, uint64_t(c.waits) * 50 * kTick);
  }
  for (size_t i = 0; i + 1 < shapes_seen.size(); i += 2) {
    EXPECT_EQ(shapes_seen[i], 5);
    EXPECT_EQ(shapes_seen[i + 1], 6);
  }
  EXPECT_FALSE(shapes_seen.empty());
  // A file the system plays stays with the system.
  ASSERT_TRUE(fx.flic.Write(path_.string()));
  EXPECT_EQ(zindelo_play_refused(path_.c_str(), 0), -1);
  EXPECT_NE(std::string(zindelo_failure()), "");
  // zindelo_play has the note before the pictures come, for its loaded hook
  // to say; "" for a file the system plays.
  for (const bool shownAnyway : {true, false}) {
    SCOPED_TRACE(shownAnyway ? "refused" : "played by the system");
    ASSERT_TRUE((shownAnyway ? refused : fx.flic).Write(path_.string()));
    std::string said = "not called";
    zindelo_playback p{};
    p.size = sizeof p;
    p.file = path_.c_str();
    p.passes = 1;
    p.user = &said;
    p.loaded = [](zindelo_playback*, void* user) {
      *static_cast<std::string*>(user) = zindelo_refused_note();
      return 0;
    };
    zindelo_playback_result r;
    EXPECT_EQ(zindelo_play(&p, &r), 0) << zindelo_failure();
    EXPECT_EQ(said, shownAnyway
                        ? "a prefix chunk (F100h) stands before frame 1, which the system does not read; "
                          "shown in the 4:3 box"
                        : "");
  }
  ASSERT_EQ(zindelo_show_any(0), 0);
}

// The default is the system's timing, and setting it back restores it.
TEST_F(Stream, TheDefaultTimingIsTheSystems) {
  const Fixture fx = MakeFixture(200, true);
  uint64_t start = 0;
  const Heard before = Play(fx.flic, &start);
  // 6 chunks and the end of the pass: the blank page for two waits, a and b
  // for one each, c for two (the second in the new colours of frame 4's
  // colour map), d for the end of the pass.
  ExpectStream(fx, before, start, {{0, false, 2}, {1, false, 1}, {2, false, 1}, {3, true, 2}, {4, true, 1}});
  ASSERT_EQ(zindelo_set_timing(ZINDELO_TIMING_FRAMES), 0);
  const Heard frames = Play(fx.flic);
  EXPECT_EQ(frames.left.size(), 4u);
  ASSERT_EQ(zindelo_set_timing(ZINDELO_TIMING_SYSTEM), 0);
  const Heard after = Play(fx.flic, &start);
  ExpectStream(fx, after, start, {{0, false, 2}, {1, false, 1}, {2, false, 1}, {3, true, 2}, {4, true, 1}});
}

// Many passes of a real sample: the same stream every run, and the
// pictures' times add up to the machine time of the playback.
TEST_F(Stream, SameEveryRunAndTimesAddUpToThePlayback) {
  const std::string sample = tsupport::Env("Z_BUILD") + "/share/bounce.fli";
  if (!fs::exists(sample)) GTEST_SKIP() << sample << " not built";
  std::vector<Heard> runs;
  std::vector<uint64_t> clocks, starts, ends;
  for (int run = 0; run < 2; ++run) {
    Heard h;
    const Bytes name = tsupport::PStr(sample);
    ASSERT_EQ(INITFLIC(name.data()), 0);
    ASSERT_EQ(READFRAMES(1, 0), 0);
    ASSERT_EQ(zindelo_on_picture(&OnLeft, &h), 0);
    ASSERT_EQ(zindelo_stop_after_passes(3), 0);
    starts.push_back(vpc::Now());
    ASSERT_EQ(ZINDELO(0), 0);
    ends.push_back(vpc::Now());
    clocks.push_back(ends.back() - starts.back());
    ASSERT_EQ(zindelo_on_picture(nullptr, nullptr), 0);
    zindelo_text_mode();
    zindelo_take_key();
    DONEFLIC();
    runs.push_back(h);
  }
  ASSERT_GT(runs[0].left.size(), 3u);
  EXPECT_EQ(clocks[0], clocks[1]);
  ASSERT_EQ(runs[0].left.size(), runs[1].left.size());
  uint64_t sum = 0;
  for (size_t i = 0; i < runs[0].left.size(); ++i) {
    // The second run starts at another machine time, and at another phase
    // of the millisecond: the times count from each playback's start, so
    // they round the same.
    EXPECT_TRUE(runs[0].left[i] == runs[1].left[i]) << "picture " << i;
    EXPECT_EQ(runs[0].left[i].index, i);
    sum += runs[0].left[i].ms;
  }
  // The first picture is shown at the first wait, the set-up's and the first
  // chunk's decoding taking no machine time.
  EXPECT_EQ(sum, vpc::Ms(ends[0] - starts[0]));
}

// The capture is one consumer of the same stream: its files are the
// pictures the callback is handed, in order, as indexed PNGs with the
// picture's own palette.
TEST_F(Stream, TheCaptureWritesTheStreamsPictures) {
  const fs::path dir = fs::temp_directory_path() / ("zindelo_stream_capture_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const Fixture fx = MakeFixture(400, false);
  vpc::SetDisplay(vpc::Display::Capture, dir.string());
  ASSERT_EQ(vpc::GetDisplay(), vpc::Display::Capture);
  const Heard h = Play(fx.flic);
  vpc::SetDisplay(vpc::Display::None);
  ASSERT_EQ(h.left.size(), 4u);
  for (size_t i = 0; i < h.left.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%06u.png", unsigned(i + 1));
    SCOPED_TRACE(name);
    pngfile::Indexed png;
    ASSERT_TRUE(pngfile::ReadIndexed((dir / name).string(), png)) << "an 8-bit indexed PNG";
    EXPECT_EQ(png.width, 320);
    EXPECT_EQ(png.height, 400);
    EXPECT_TRUE(png.pixels == h.left[i].pixels);
    EXPECT_TRUE(png.palette == h.left[i].palette);
    pngfile::Rgb rgb;
    ASSERT_TRUE(pngfile::Read((dir / name).string(), rgb)) << "read as RGB too";
    for (size_t k = 0; k < png.pixels.size(); k += 997)
      ASSERT_EQ(std::memcmp(&rgb.rgb[k * 3], &png.palette[png.pixels[k] * 3], 3), 0) << k;
  }
  EXPECT_FALSE(fs::exists(dir / "000005.png"));
  fs::remove_all(dir);
}

}  // namespace
