// Our player against an independent decoder (ffmpeg): for every sample and
// for files made by our writer with every chunk kind, each picture ffmpeg
// decodes in the first pass must appear, in order, among the pictures
// zplay's capture wrote.  Files the system plays: at the system's timing,
// every component within 3 (the system's palette holds 6-bit components,
// ffmpeg keeps the file's 8 bits).  Files only zplay shows (any size, a
// prefix chunk, frames of magic F5FAh, cut-off files): at --timing frames,
// in the file's own colours, exactly, in the PNG captures and in the GIF.
// Samples nobody can show are checked by zplay's exit status and message.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fuzz/writer_set.h"
#include "tests/support/pngfile.h"
#include "tools/flicwriter/encode.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Header {
  uint16_t magic = 0, frames = 0, width = 0, height = 0;
};
Header ReadHeader(const fs::path& p) {
  Bytes b = ReadAll(p);
  Header h;
  if (b.size() < 12) return h;
  auto w = [&](size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); };
  h.magic = w(4);
  h.frames = w(6);
  h.width = w(8);
  h.height = w(10);
  return h;
}

// For each frame counted in the header: whether it is on screen for no time
// at all in our player.  A colour chunk reaches the display the moment it is
// decoded, right after the presentation before it, so when the next frame that
// has chunks opens with a colour chunk, this frame's picture is shown with the
// next frame's colours from the start.
std::vector<bool> HiddenByNextPalette(const fs::path& p, uint16_t frames) {
  const Bytes b = ReadAll(p);
  auto u16 = [&](size_t at) { return at + 2 <= b.size() ? uint16_t(b[at] | (b[at + 1] << 8)) : uint16_t(0); };
  auto u32 = [&](size_t at) {
    return at + 4 <= b.size() ? uint32_t(u16(at) | (uint32_t(u16(at + 2)) << 16)) : 0u;
  };
  std::vector<uint16_t> firstChunk;  // 0 for a frame without chunks
  size_t at = 128;
  for (uint16_t i = 0; i < frames && at + 16 <= b.size(); ++i) {
    const uint32_t len = u32(at);
    firstChunk.push_back(u16(at + 6) > 0 ? u16(at + 16 + 4) : uint16_t(0));
    if (len < 16) break;
    at += len;
  }
  std::vector<bool> hidden(frames, false);
  for (size_t i = 0; i < firstChunk.size(); ++i) {
    size_t j = i + 1;
    while (j < firstChunk.size() && firstChunk[j] == 0) ++j;
    hidden[i] = j < firstChunk.size() && (firstChunk[j] == 4 || firstChunk[j] == 11);
  }
  return hidden;
}

struct Picture {
  int width = 0, height = 0;
  Bytes rgb;
};

// Every picture ffmpeg decodes, in order, as 8-bit RGB.
std::vector<Picture> DecodeWithFfmpeg(const fs::path& file, int width, int height, std::string& error) {
  const fs::path err = fs::temp_directory_path() / ("conf_ffmpeg_" + std::to_string(getpid()) + ".err");
  const std::string cmd = "ffmpeg -nostdin -v error -i " + Quote(file.string()) +
                          " -f rawvideo -pix_fmt rgb24 -fps_mode passthrough - 2>" + Quote(err.string());
  std::vector<Picture> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    error = "cannot run ffmpeg";
    return out;
  }
  const size_t frameBytes = size_t(width) * size_t(height) * 3;
  Bytes buf(frameBytes);
  while (std::fread(buf.data(), 1, frameBytes, p) == frameBytes) out.push_back({width, height, buf});
  const int status = pclose(p);
  if (status != 0) {
    Bytes e = ReadAll(err);
    error = "ffmpeg failed: " + std::string(e.begin(), e.end());
  }
  fs::remove(err);
  return out;
}

Picture ReadPng(const fs::path& path) {
  pngfile::Rgb png;
  pngfile::Read(path.string(), png);
  return Picture{png.width, png.height, std::move(png.rgb)};
}

struct ZplayRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string err;  // what it wrote to standard error
  std::vector<Picture> captures;
};

// At the file's own speed: the capture holds every picture that stays on
// screen, however short its delay.
ZplayRun RunZplay(const fs::path& file, const fs::path& dir, const std::string& options = "") {
  ZplayRun run;
  fs::remove_all(dir);
  const fs::path err = dir.string() + ".err";
  const std::string zplay = Env("Z_BUILD") + "/bin/zplay";
  std::string cmd = Quote(zplay) + options + " --frames-to " + Quote(dir.string());
  cmd += " " + Quote(file.string()) + " </dev/null >/dev/null 2>" + Quote(err.string());
  const int st = std::system(cmd.c_str());
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  Bytes e = ReadAll(err);
  run.err.assign(e.begin(), e.end());
  fs::remove(err);
  std::vector<fs::path> names;
  if (fs::is_directory(dir))
    for (const auto& de : fs::directory_iterator(dir))
      if (de.path().extension() == ".png") names.push_back(de.path());
  std::sort(names.begin(), names.end());  // 000001.png, 000002.png, ...
  for (const auto& n : names) run.captures.push_back(ReadPng(n));
  fs::remove_all(dir);
  return run;
}

// Largest difference of any component, or 256 when the sizes differ.
int MaxDiff(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 256;
  int worst = 0;
  for (size_t k = 0; k < a.rgb.size(); ++k) worst = std::max(worst, std::abs(int(a.rgb[k]) - int(b.rgb[k])));
  return worst;
}

size_t Mismatches(const Picture& a, const Picture& b) {
  size_t n = 0;
  for (size_t k = 0; k + 2 < a.rgb.size(); k += 3)
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(a.rgb[k + c]) - int(b.rgb[k + c])) > 3) {
        ++n;
        break;
      }
  return n;
}

// Each reference picture must match a capture at or after the one the
// previous picture matched (pictures that do not change between frames
// produce one capture only).
void ExpectInOrder(const std::vector<Picture>& ref, const std::vector<Picture>& got,
                   const std::vector<bool>& hidden, const std::string& what, int tolerance = 3) {
  size_t at = 0, skipped = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    size_t k = at;
    while (k < got.size() && MaxDiff(ref[i], got[k]) > tolerance) ++k;
    if (k == got.size() && i < hidden.size() && hidden[i]) {
      // Never on screen with its own colours (see HiddenByNextPalette).
      ++skipped;
      continue;
    }
    if (k == got.size()) {
      // Say how close the nearest capture from here came.
      size_t best = SIZE_MAX, bestAt = 0;
      for (size_t j = at; j < got.size(); ++j)
        if (got[j].rgb.size() == ref[i].rgb.size()) {
          const size_t m = Mismatches(ref[i], got[j]);
          if (m < best) best = m, bestAt = j;
        }
      ADD_FAILURE() << what << ": ffmpeg's frame " << i + 1 << " of " << ref.size()
                    << " is not among our captures " << at + 1 << ".." << got.size() << " (nearest: capture "
                    << bestAt + 1 << ", " << best << " pixels off by more than 3; sizes " << ref[i].width
                    << "x" << ref[i].height << " and " << (got.empty() ? 0 : got[bestAt].width) << "x"
                    << (got.empty() ? 0 : got[bestAt].height) << ")";
      return;
    }
    at = k;
  }
  std::printf(
      "%s: %zu frames compared, %zu found in order among %zu captures, %zu shown only with the next "
      "frame's colours\n",
      what.c_str(), ref.size(), ref.size() - skipped, got.size(), skipped);
}

// The first pass of a file we play, against ffmpeg.
void CompareFirstPass(const fs::path& file, const std::string& what) {
  const Header h = ReadHeader(file);
  ASSERT_TRUE(h.magic == 0xAF11 || h.magic == 0xAF12) << what;
  // Our pictures are always 320 wide: only files that are 320 wide compare.
  ASSERT_EQ(h.width, 320) << what;
  std::string error;
  std::vector<Picture> ref = DecodeWithFfmpeg(file, h.width, h.height, error);
  ASSERT_TRUE(error.empty()) << what << ": " << error;
  ASSERT_FALSE(ref.empty()) << what << ": ffmpeg decoded nothing";
  // ffmpeg also shows the ring frame stored after the last counted one; we
  // never load it and loop by applying the first frame again.
  if (ref.size() > h.frames) ref.resize(h.frames);
  const fs::path dir =
      fs::temp_directory_path() / ("conf_" + std::to_string(getpid()) + "_" + file.filename().string());
  ZplayRun run = RunZplay(file, dir);
  ASSERT_EQ(run.status, 0) << what << ": " << run.err;
  ASSERT_FALSE(run.captures.empty()) << what;
  ExpectInOrder(ref, run.captures, HiddenByNextPalette(file, h.frames), what);
}

// The whole frames a file holds, as other players walk it: frame 1 where
// an FLC's header says (else 128), chunks that are no frame stepped over.
size_t WholeFrames(const fs::path& p) {
  const Bytes b = ReadAll(p);
  if (b.size() < 128) return 0;
  auto u16 = [&](size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at) | (uint32_t(u16(at + 2)) << 16)); };
  const uint16_t counted = u16(6);
  size_t at = 128;
  if (u16(4) == 0xAF12 && u32(80) > 128 && u32(80) < b.size()) at = u32(80);
  size_t n = 0;
  while ((counted == 0 || n < counted) && at + 6 <= b.size()) {
    const uint32_t len = u32(at);
    const uint16_t magic = u16(at + 4);
    if (len < 6 || len > b.size() - at) break;
    if ((magic == 0xF1FA || magic == 0xF5FA) && len >= 16) ++n;
    at += len;
  }
  return n;
}

// Every picture ffmpeg decodes from our GIF.
std::vector<Picture> GifFrames(const fs::path& gif, int width, int height, std::string& error) {
  return DecodeWithFfmpeg(gif, width, height, error);
}

// A file the system refuses and zplay shows: ffmpeg's frames of the first
// pass, in order, exactly, among zplay's PNG captures and in its GIF, both
// at --timing frames; zplay says in one line why the system does not play
// it.
void CompareShownAnyway(const fs::path& file, const std::string& what) {
  const Header h = ReadHeader(file);
  ASSERT_TRUE(h.magic == 0xAF11 || h.magic == 0xAF12) << what;
  std::string error;
  std::vector<Picture> ref = DecodeWithFfmpeg(file, h.width, h.height, error);
  ASSERT_TRUE(error.empty()) << what << ": " << error;
  ASSERT_FALSE(ref.empty()) << what << ": ffmpeg decoded nothing";
  // The ring frame aside (ffmpeg shows every frame stored).
  const size_t whole = WholeFrames(file);
  if (ref.size() > whole) ref.resize(whole);
  const fs::path dir =
      fs::temp_directory_path() / ("conf_" + std::to_string(getpid()) + "_" + file.filename().string());
  ZplayRun run = RunZplay(file, dir, " --timing frames");
  ASSERT_EQ(run.status, 0) << what << ": " << run.err;
  // One line: the system's reason and how it is shown.
  EXPECT_EQ(run.err.rfind("zplay: " + file.string() + ": ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("; shown "), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  ASSERT_FALSE(run.captures.empty()) << what;
  ExpectInOrder(ref, run.captures, {}, what + " (captures)", 0);
  // The GIF of the same pictures, read back by ffmpeg.
  const fs::path gif = dir.string() + ".gif";
  const std::string zplay = Env("Z_BUILD") + "/bin/zplay";
  const std::string cmd = Quote(zplay) + " --timing frames --export " + Quote(gif.string()) + " " +
                          Quote(file.string()) + " </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << what;
  std::vector<Picture> frames = GifFrames(gif, h.width, h.height, error);
  fs::remove(gif);
  ASSERT_TRUE(error.empty()) << what << ": " << error;
  ExpectInOrder(ref, frames, {}, what + " (GIF)", 0);
}

// What our player does with each sample, from the samples' SOURCES.md.
struct SampleCase {
  const char* file;
  int status;           // zplay's exit status: 0 plays, otherwise the result code
  const char* message;  // the message zplay prints for a refused file
  const char* why;      // one line when the two decoders are not compared
};
const SampleCase kSamples[] = {
    {"a.fli", 0, "", ""},
    {"test2.fli", 0, "", ""},
    {"fli-engines.fli", 0, "", ""},
    {"APACHE.FLI", 0, "", ""},
    // The system refuses these; zplay shows them on a path of its own.
    {"malev2.fli", -1, "", ""},
    {"2422.FLC", -1, "", ""},
    {"COPY.FLC", -1, "", ""},
    {"num3.fli", -1, "", ""},
    {"test.fli", -1, "", ""},
    {"Settler_Default.flc", -1, "", ""},
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.file; }

class ConformanceSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(ConformanceSamples, MatchFfmpegOrGiveTheirResult) {
  const SampleCase& c = GetParam();
  const fs::path file = fs::path(Env("Z_SAMPLES")) / c.file;
  if (!fs::exists(file)) GTEST_SKIP() << file << " is not there";
  if (c.status <= 0) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: no independent decoder to compare with";
    if (c.status == 0) {
      CompareFirstPass(file, c.file);
    } else {
      CompareShownAnyway(file, c.file);
    }
    return;
  }
  std::printf("%s: not compared: %s\n", c.file, c.why);
  const fs::path dir = fs::temp_directory_path() / ("conf_" + std::to_string(getpid()) + "_" + c.file);
  ZplayRun run = RunZplay(file, dir);
  EXPECT_EQ(run.status, c.status) << c.file << ": " << run.err;
  EXPECT_EQ(run.err, "zplay: " + file.string() + ": " + c.message + "\n") << c.file;
  // A file refused while loading shows nothing; a wrong height never leaves
  // text mode.
  EXPECT_TRUE(run.captures.empty()) << c.file << ": " << run.captures.size() << " pictures";
}

INSTANTIATE_TEST_SUITE_P(All, ConformanceSamples, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<SampleCase>& i) {
                           std::string n = i.param.file;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A sample added later must get its line in the table above.
TEST(ConformanceSamples, EveryFlicInTheFolderHasACase) {
  const fs::path dir = Env("Z_SAMPLES");
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no samples folder";
  std::set<std::string> known;
  for (const auto& c : kSamples) known.insert(c.file);
  for (const auto& de : fs::directory_iterator(dir)) {
    if (!de.is_regular_file()) continue;
    std::string ext = de.path().extension().string();
    for (char& ch : ext) ch = char(tolower(static_cast<unsigned char>(ch)));
    if (ext != ".fli" && ext != ".flc") continue;
    EXPECT_TRUE(known.count(de.path().filename().string())) << de.path() << " has no case";
  }
}

class ConformanceWriterFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(ConformanceWriterFiles, MatchFfmpeg) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: no independent decoder to compare with";
  std::vector<writerset::Named> all = writerset::Files();
  for (auto& n : writerset::RandomFiles()) all.push_back(std::move(n));
  for (const auto& n : all) {
    if (n.name != GetParam()) continue;
    const fs::path file = fs::temp_directory_path() / ("conf_" + std::to_string(getpid()) + "_" + n.name);
    ASSERT_TRUE(n.flic.Write(file.string()));
    CompareFirstPass(file, n.name);
    fs::remove(file);
    return;
  }
  FAIL() << "no writer file " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(All, ConformanceWriterFiles,
                         ::testing::Values("w_flc_brun_delta.flc", "w_fli_brun_lc.fli",
                                           "w_copy_black_mini.flc", "w_tall400.flc", "r_edits200.flc",
                                           "r_edits200.fli", "r_edits400.flc", "r_edits400.fli"),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           std::string n = i.param;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// ---- files of any size, made by our writer: every chunk kind, a prefix
// chunk, a frame of magic F5FAh, chunks of no known type, a cut-off file and
// a header that counts more frames than the file holds.
struct AnyCase {
  const char* name;
  uint16_t magic, width, height;
  enum Cut { None, Inside, ShortCount } cut = None;
};

std::vector<uint8_t> Pattern(int w, int h, int k) {
  std::vector<uint8_t> p(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Bands that move from frame to frame, and a box of noise.
      uint8_t v = uint8_t((x / 3 + y / 2 + k * 5) & 0x3F);
      if (x >= w / 4 + k && x < w / 2 + k && y >= h / 4 && y < (3 * h) / 4)
        v = uint8_t((x * 7 + y * 13 + k) * 31 >> 2);
      // The last column stays: an odd line's last-pixel opcode is a case of
      // its own (see the closing note of the table).
      if ((w & 1) && x == w - 1) v = 9;
      p[size_t(y) * w + x] = v;
    }
  return p;
}

std::vector<uint8_t> Palette(int k, int levels) {
  std::vector<uint8_t> pal(768);
  for (int i = 0; i < 768; ++i) pal[size_t(i)] = uint8_t((i * 37 + k * 11) % levels);
  return pal;
}

flicw::Flic MakeAny(const AnyCase& c) {
  const int w = c.width, h = c.height;
  flicw::Flic f;
  f.head.magic = c.magic;
  f.head.width = c.width;
  f.head.height = c.height;
  f.head.speed = c.magic == 0xAF11 ? 2 : 30;
  const bool flc = c.magic == 0xAF12;
  if (flc) {
    // A prefix chunk (F100h) before frame 1, as Animator writes it.
    flicw::Bytes prefix;
    flicw::Put32(prefix, 6 + 26);
    flicw::Put16(prefix, 0xF100);
    prefix.insert(prefix.end(), 26, 0);
    f.AddRaw(prefix);
  }
  std::vector<std::vector<uint8_t>> pics;
  for (int k = 0; k < 8; ++k) pics.push_back(Pattern(w, h, k));
  auto delta = [&](int a, int b) {
    return flc ? flicw::DeltaChunk(pics[a].data(), pics[b].data(), h, w)
               : flicw::LCChunk(pics[a].data(), pics[b].data(), h, w);
  };
  const std::vector<uint8_t> pal0 = Palette(0, flc ? 256 : 64), pal1 = Palette(1, 64);
  f.AddFrame(flicw::MakeFrame({flc ? flicw::Color256Chunk(pal0.data()) : flicw::Color64Chunk(pal0.data()),
                               flicw::BrunChunk(pics[0].data(), h, w)}));
  f.AddFrame(flicw::MakeFrame({delta(0, 1)}));
  f.AddFrame(flicw::MakeFrame({flicw::LCChunk(pics[1].data(), pics[2].data(), h, w)}));
  // ffmpeg takes an uncompressed chunk only with lines of a multiple of 4
  // bytes: other widths are not compared for it.
  if (w % 4 == 0) {
    f.AddFrame(flicw::MakeFrame({flicw::CopyChunk(pics[3].data(), h, w)}));
  } else {
    f.AddFrame(flicw::MakeFrame({flicw::BrunChunk(pics[3].data(), h, w)}));
  }
  f.AddFrame(flicw::MakeFrame({flicw::Color64Chunk(pal1.data()), delta(3, 4)}));
  // A postage stamp and a chunk type nobody knows, passed over by length.
  f.AddFrame(flicw::MakeFrame(
      {flicw::MakeChunk(18, flicw::Bytes(40, 1)), flicw::MakeChunk(3, flicw::Bytes(9, 2)), delta(4, 5)}));
  flicw::Frame other = flicw::MakeFrame({flicw::LCChunk(pics[5].data(), pics[6].data(), h, w)});
  other.magic = 0xF5FA;
  f.AddFrame(other);
  f.AddFrame(flicw::MakeFrame({flicw::MakeChunk(13, {})}));
  f.AddFrame(flicw::MakeFrame({}));
  f.AddFrame(flicw::MakeFrame({flicw::BrunChunk(pics[7].data(), h, w)}));
  if (c.cut == AnyCase::ShortCount) f.head.frames = uint16_t(f.FrameCount() + 3);
  if (c.cut == AnyCase::Inside) f.TruncateTo(f.FrameOffset(5) + (f.FrameOffset(6) - f.FrameOffset(5)) / 2);
  return f;
}

const AnyCase kAny[] = {
    {"a1x1", 0xAF12, 1, 1},
    {"a7x3", 0xAF12, 7, 3},
    {"a7x3_fli", 0xAF11, 7, 3},
    {"a100x100", 0xAF12, 100, 100},
    {"a100x100_fli", 0xAF11, 100, 100},
    {"a321x199", 0xAF12, 321, 199},
    {"a320x240", 0xAF12, 320, 240},
    {"a400x280", 0xAF12, 400, 280},
    {"a640x480", 0xAF12, 640, 480},
    {"a640x480_cut", 0xAF12, 640, 480, AnyCase::Inside},
    {"a640x480_short", 0xAF12, 640, 480, AnyCase::ShortCount},
    {"a1280x1024", 0xAF12, 1280, 1024},
    {"a2048x16", 0xAF12, 2048, 16},
    {"a320x200_cut", 0xAF11, 320, 200, AnyCase::Inside},
};

void PrintTo(const AnyCase& c, std::ostream* os) { *os << c.name; }

class ConformanceAnySize : public ::testing::TestWithParam<AnyCase> {};

TEST_P(ConformanceAnySize, MatchFfmpeg) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: no independent decoder to compare with";
  const AnyCase& c = GetParam();
  const fs::path file = fs::temp_directory_path() / ("conf_" + std::to_string(getpid()) + "_" + c.name +
                                                     (c.magic == 0xAF11 ? ".fli" : ".flc"));
  ASSERT_TRUE(MakeAny(c).Write(file.string()));
  CompareShownAnyway(file, c.name);
  fs::remove(file);
}

INSTANTIATE_TEST_SUITE_P(All, ConformanceAnySize, ::testing::ValuesIn(kAny),
                         [](const ::testing::TestParamInfo<AnyCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
