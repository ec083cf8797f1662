// The bundled animations: their structure as written, an independent
// decoder's (ffmpeg's) reading of every frame against the pictures drawn,
// and the same bytes on every run of the generator.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mkflics/chunks.h"
#include "tools/mkflics/scenes.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using mkflics::Scene;

namespace {

using tsupport::Env;

// A path for the shell, in single quotes.
std::string Quote(const std::string& s) {
  // The text goes in unchanged, so a single quote inside s would end the quoting early. Spaces and
  // other shell characters stay literal.
  std::string q(1, '\'');
  q.append(s);
  q.push_back('\'');
  return q;
}

// A file that cannot be opened reads as an empty vector, with no error of its own, so the tests
// check the size before they index into the result.
std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Little-endian, with no bounds check: at + 3 must lie inside d. The bytes are widened before the
// shift because a top byte of 0x80 or more, moved up 24 bits, would not fit an int.
uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}
// The bytes 12 AF read as 0xAF12.
uint16_t U16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }

// types keeps the chunk types in file order, which lets the test ask for the palette first and the
// picture last.
struct FrameInfo {
  uint32_t length;
  uint16_t magic;
  std::vector<uint16_t> types;
};

// Walks the frames after the header; false when a length runs off the file.
bool Frames(const std::vector<uint8_t>& d, std::vector<FrameInfo>& out) {
  size_t off = 128;
  while (off < d.size()) {
    // The 16-byte frame header must fit before its fields are read, as U32 and U16 do not check.
    if (off + 16 > d.size()) return false;
    FrameInfo f{U32(d, off), U16(d, off + 4), {}};
    // A length under 16 cannot cover the frame's own header, and zero would leave off where it is
    // and loop forever.
    if (f.length < 16 || off + f.length > d.size()) return false;
    size_t c = off + 16;
    for (uint16_t k = 0; k < U16(d, off + 6); k++) {
      // Six bytes of size and type must fit in the frame. A chunk size that overshoots is caught
      // here on the next pass, or by the equality after the loop if it was the last chunk.
      if (c + 6 > off + f.length) return false;
      f.types.push_back(U16(d, c + 4));
      c += U32(d, c);
    }
    if (c != off + f.length) return false;  // chunks fill the frame exactly
    out.push_back(f);
    off += f.length;
  }
  return true;
}

// The scene is held as a function, so the table stores no pictures and each test draws them when
// it runs.
struct Bundled {
  const char* file;
  Scene (*scene)();
  uint16_t magic;
  int height;
  uint16_t colourType, deltaType;
  bool laterPalette;  // must change its palette after the first frame
};

void PrintTo(const Bundled& b, std::ostream* os) { *os << b.file; }

const Bundled kBundled[] = {
    {"crusher.flc", mkflics::Crusher, 0xAF12, 200, 4, 7, true},
    {"tower400.flc", mkflics::Tower, 0xAF12, 400, 4, 7, false},
    {"bounce.fli", mkflics::Bounce, 0xAF11, 200, 11, 12, false},
};

class BundledFile : public ::testing::TestWithParam<Bundled> {};

TEST_P(BundledFile, HasTheRecordsAndChunksOfItsKind) {
  const Bundled& b = GetParam();
  const Scene sc = b.scene();
  const auto d = ReadAll(fs::path(Env("Z_BUILD")) / "share" / b.file);
  // Stops a missing or short file here, since the header fields below are read without bounds
  // checks.
  ASSERT_GE(d.size(), 128u);
  EXPECT_EQ(U32(d, 0), d.size());
  EXPECT_EQ(U16(d, 4), b.magic);
  EXPECT_EQ(U16(d, 6), sc.frames.size());
  EXPECT_EQ(U16(d, 8), 320);
  EXPECT_EQ(U16(d, 10), b.height);
  // Read as signed, so a value with its top bit set fails just as zero does.
  EXPECT_GT(int32_t(U32(d, 16)), 0);
  if (b.height == 200) {
    EXPECT_GE(sc.frames.size(), 30u);
  }
  if (b.magic == 0xAF12 && b.height == 200) {
    EXPECT_GE(sc.frames.size(), 60u);
  }
  std::vector<FrameInfo> frames;
  ASSERT_TRUE(Frames(d, frames));
  // The counted frames and the ring frame.
  ASSERT_EQ(frames.size(), sc.frames.size() + 1);
  bool laterColour = false;
  for (size_t i = 0; i < frames.size(); i++) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(frames[i].magic, 0xF1FA);
    // Small enough for the test program's frame store as well.
    EXPECT_LE(frames[i].length, 64000u);
    const auto& t = frames[i].types;
    // The first frame has no earlier picture to build on, so it must bring its palette and a
    // complete picture (type 15, byte run) and not a delta.
    if (i == 0) {
      EXPECT_EQ(t, (std::vector<uint16_t>{b.colourType, 15}));
    } else {
      // Fatal, because back() on an empty vector is undefined.
      ASSERT_FALSE(t.empty());
      EXPECT_EQ(t.back(), b.deltaType);
      EXPECT_TRUE(t.size() == 1 || (t.size() == 2 && t[0] == b.colourType));
      // A second chunk can only be the palette here. The ring frame counts as a later frame too.
      laterColour |= t.size() == 2;
    }
  }
  if (b.laterPalette) {
    EXPECT_TRUE(laterColour);
  }
}

// ffmpeg's FLIC decoder reads every frame, the ring frame included, as the
// picture and palette that were drawn.
TEST_P(BundledFile, DecodesToThePicturesDrawn) {
  const Bundled& b = GetParam();
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const Scene sc = b.scene();
  // An array and not a pointer to a literal, as mkdtemp writes the final name over the X's.
  char tmpl[] = "/tmp/bundled-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path raw = fs::path(tmpl) / "frames.raw";
  const std::string cmd = "ffmpeg -v error -nostdin -i " + Quote(Env("Z_BUILD") + "/share/" + b.file) +
                          " -f rawvideo -pix_fmt pal8 " + Quote(raw.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const auto d = ReadAll(raw);
  fs::remove_all(tmpl);
  // For a height of 200 that is 64000 + 1024 = 65024 bytes a frame.
  const size_t pixels = size_t(320) * size_t(b.height), each = pixels + 1024;  // indices, then ARGB palette
  ASSERT_EQ(d.size(), each * (sc.frames.size() + 1));
  for (size_t i = 0; i <= sc.frames.size(); i++) {
    // The ring frame leads back to the start: with 60 frames, i = 60 wraps to picture 0.
    const mkflics::Picture& want = sc.frames[i % sc.frames.size()];
    const uint8_t* got = &d[i * each];
    size_t bad = 0, first = 0;
    for (size_t k = 0; k < pixels; k++)
      if (got[k] != want.canvas.px[k] && bad++ == 0) first = k;
    EXPECT_EQ(bad, 0u) << "frame " << i << ": first wrong pixel at line " << first / 320 << ", column "
                       << first % 320;
    for (int e = 0; e < 256; e++) {
      const uint8_t* p = got + pixels + 4 * e;  // little-endian 0xAARRGGBB
      // The drawn palette has six bits a component and the decoder gives eight. Dropping the low
      // two bits makes the comparison independent of how they were filled: 63 may come back as 252
      // or 255, and both shift down to 63.
      uint8_t rgb[3] = {uint8_t(p[2] >> 2), uint8_t(p[1] >> 2), uint8_t(p[0] >> 2)};
      for (int k = 0; k < 3; k++)
        if (rgb[k] != want.pal[size_t(e)][size_t(k)]) {
          ADD_FAILURE() << "frame " << i << ": colour " << e << " component " << k << " is " << int(rgb[k])
                        << ", drawn " << int(want.pal[size_t(e)][size_t(k)]);
          // Ends the outer loop as well, so a wrong palette is reported once a frame and not up to
          // 256 times.
          e = 256;
          break;
        }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bundled, BundledFile, ::testing::ValuesIn(kBundled),
                         [](const ::testing::TestParamInfo<Bundled>& i) {
                           // Test names may not contain a dot, so crusher.flc becomes crusher_flc.
                           std::string n = i.param.file;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

// No clock, no unseeded randomness: a second run writes the same bytes.
TEST(BundledFiles, AreTheSameOnEveryRun) {
  char tmpl[] = "/tmp/mkflics-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string cmd = Quote(Env("Z_BUILD") + "/bin/mkflics") + " " + Quote(tmpl);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const Bundled& b : kBundled) {
    const auto again = ReadAll(fs::path(tmpl) / b.file);
    const auto built = ReadAll(fs::path(Env("Z_BUILD")) / "share" / b.file);
    // Two unreadable files would both be empty and compare equal, so the new one must have
    // content.
    EXPECT_FALSE(again.empty()) << b.file;
    EXPECT_TRUE(again == built) << b.file;
  }
  fs::remove_all(tmpl);
}

}  // namespace
