// The exporter on pictures made here: which pictures become frames and for
// how long, and the files read back with giflib's and libwebp's own
// decoders, composed the way a viewer composes them.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/demux.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "export/encoders.h"
#include "export/output.h"
#include "export/plan.h"
#include "export/zindelo_export.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace zexport;

namespace {

// A picture of our own: indices and a palette, and its time.
struct Pic {
  int width = 320, height = 200;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;
  uint32_t ms = 0;

  PictureView View() const { return PictureView{width, height, pixels.data(), palette.data(), ms}; }
  std::vector<uint8_t> Rgb() const {
    std::vector<uint8_t> out;
    for (uint8_t p : pixels) out.insert(out.end(), &palette[p * 3], &palette[p * 3] + 3);
    return out;
  }
};

std::vector<uint8_t> Grey() {
  std::vector<uint8_t> pal(768);
  for (int i = 0; i < 256; ++i) pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = uint8_t(i);
  return pal;
}

// Stripes of index (x + y + seed) / 8, every index used over a tall picture.
Pic Stripes(int seed, uint32_t ms, int height = 200) {
  Pic p;
  p.height = height;
  p.palette = Grey();
  p.pixels.resize(size_t(p.width) * size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < p.width; ++x) p.pixels[size_t(y) * 320 + size_t(x)] = uint8_t((x + y + seed) / 8);
  p.ms = ms;
  return p;
}

Pic Solid(uint8_t index, uint32_t ms) {
  Pic p;
  p.palette = Grey();
  p.pixels.assign(320 * 200, index);
  p.ms = ms;
  return p;
}

// ---- the planner -----------------------------------------------------

struct Planned {
  std::vector<std::vector<uint8_t>> rgb;
  std::vector<uint64_t> units;
};

Planned Plan(const Rules& rules, const std::vector<Pic>& pics, Counts* counts = nullptr) {
  Planned out;
  Planner planner(rules, [&](const Frame& f) {
    out.rgb.push_back(f.rgb);
    out.units.push_back(f.duration);
    return true;
  });
  for (const Pic& p : pics) EXPECT_TRUE(planner.Add(p.View()));
  EXPECT_TRUE(planner.Finish());
  if (counts) *counts = planner.counts();
  return out;
}

struct PlanCase {
  const char* what;
  bool gif;
  std::vector<uint32_t> ms;     // each picture's time
  std::vector<int> shows;       // what each shows (equal numbers: equal pictures)
  std::vector<int> frames;      // the frames: what each shows
  std::vector<uint64_t> units;  // and for how long
  uint32_t merged_short;
};

TEST(Planner, ChoosesFramesAndTimes) {
  const PlanCase cases[] = {
      {"GIF, 14 ms each: every other picture too short, the last into the one before",
       true,
       {14, 14, 14, 14, 14},
       {1, 2, 3, 4, 5},
       {2, 4},
       {3, 4},
       3},
      {"GIF, equal pictures merged, times added", true, {30, 40, 50}, {1, 1, 2}, {1, 2}, {7, 5}, 0},
      {"GIF, a short picture between two equal ones: one frame",
       true,
       {100, 5, 100},
       {1, 2, 1},
       {1},
       {21},
       1},
      {"GIF, remainders carried: 15 ms pictures round to 2, 1, 2, 1 hundredths",
       true,
       {15, 15, 15, 15},
       {1, 2, 3, 4},
       {1, 3},
       {2, 4},
       2},
      {"GIF, one picture of 0 ms stands alone", true, {0}, {1}, {1}, {0}, 0},
      {"GIF, the first picture too short: its time goes to the second", true, {8, 100}, {1, 2}, {2}, {11}, 1},
      {"WebP, milliseconds as they are", false, {14, 14, 3}, {1, 2, 3}, {1, 2, 3}, {14, 14, 3}, 0},
      {"WebP, pictures of 0 ms merged, the last into the one before",
       false,
       {0, 5, 0},
       {1, 2, 3},
       {2},
       {5},
       2},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Pic> pics;
    for (size_t i = 0; i < c.ms.size(); ++i) pics.push_back(Solid(uint8_t(c.shows[i]), c.ms[i]));
    Counts counts;
    const Planned got = Plan(c.gif ? GifRules() : WebpRules(), pics, &counts);
    ASSERT_EQ(got.rgb.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(got.rgb[i], Solid(uint8_t(c.frames[i]), 0).Rgb()) << "frame " << i;
      EXPECT_EQ(got.units[i], c.units[i]) << "frame " << i;
    }
    EXPECT_EQ(counts.merged_short, c.merged_short);
    EXPECT_EQ(counts.pictures, c.ms.size());
    EXPECT_EQ(counts.frames, c.frames.size());
  }
}

// Equal in what they show, not in their indices: two indices of one colour.
TEST(Planner, EqualMeansTheSameColours) {
  Pic a = Solid(1, 50), b = Solid(2, 50);
  b.palette[6] = b.palette[7] = b.palette[8] = 1;  // index 2 shows index 1's grey
  const Planned got = Plan(GifRules(), {a, b});
  ASSERT_EQ(got.units.size(), 1u);
  EXPECT_EQ(got.units[0], 10u);
}

// Random streams: at every frame the file's clock is within half a unit of
// the machine's, no frame but a lone one is shorter than the format allows,
// and the frames are the pictures in order.
TEST(Planner, RunningTimeStaysWithinHalfAUnit) {
  std::mt19937 rng(22);
  for (int round = 0; round < 300; ++round) {
    const bool gif = round % 2 == 0;
    const Rules rules = gif ? GifRules() : WebpRules();
    const int n = 1 + int(rng() % 40);
    std::vector<Pic> pics;
    std::vector<uint64_t> ends;
    uint64_t t = 0;
    int shows = 0;
    for (int i = 0; i < n; ++i) {
      // Mostly short times, so that merges are common.
      const uint32_t ms = rng() % 4 == 0 ? rng() % 200 : rng() % 25;
      // Each picture new, or (one in five) the one before again.
      if (i == 0 || rng() % 5 != 0) ++shows;
      pics.push_back(Solid(uint8_t(shows), ms));
      t += ms;
      ends.push_back(t);
    }
    const Planned got = Plan(rules, pics);
    ASSERT_FALSE(got.rgb.empty());
    // Walk the pictures: each frame is the last picture of a run that ends
    // where the file's clock says, or (the last frame) covers the rest.
    uint64_t clock = 0;
    size_t at = 0;
    for (size_t f = 0; f < got.rgb.size(); ++f) {
      clock += got.units[f] * rules.unit_ms;
      if (got.rgb.size() > 1) {
        EXPECT_GE(got.units[f], rules.shortest) << "round " << round;
      }
      if (f + 1 < got.rgb.size()) {
        while (at < pics.size() && pics[at].Rgb() != got.rgb[f]) ++at;
        ASSERT_LT(at, pics.size()) << "round " << round << ": frame " << f << " is no picture in order";
        // The run of equal pictures it stands for.
        while (at + 1 < pics.size() && pics[at + 1].Rgb() == got.rgb[f]) ++at;
        EXPECT_LE(std::max(clock, ends[at]) - std::min(clock, ends[at]), rules.unit_ms / 2)
            << "round " << round << ": frame " << f;
        ++at;
      }
    }
    EXPECT_LE(std::max(clock, t) - std::min(clock, t), rules.unit_ms / 2) << "round " << round;
  }
}

TEST(Planner, RefusesAPictureOfAnotherSize) {
  Planner planner(GifRules(), [](const Frame&) { return true; });
  Pic a = Stripes(0, 10), b = Stripes(0, 10, 400);
  EXPECT_TRUE(planner.Add(a.View()));
  EXPECT_FALSE(planner.Add(b.View()));
}

// ---- the files, read back ---------------------------------------------

fs::path Scratch(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("export_test_" + std::to_string(getpid()));
  fs::create_directories(d);
  return d / name;
}

struct Shown {
  std::vector<std::vector<uint8_t>> rgb;
  std::vector<int> ms;                      // each frame's time
  int loops = -1;                           // the Netscape count, -1 without one
  std::vector<bool> local;                  // GIF: a local colour table
  std::vector<int> areas;                   // GIF: the rectangle's pixels
  std::vector<std::vector<uint8_t>> clear;  // GIF: 1 where nothing is shown
};

// Composed as a viewer does: each image over the canvas, its transparent
// pixels leaving what was there; one disposed to the background leaves its
// rectangle transparent after it is shown.
Shown ReadGif(const fs::path& path) {
  Shown s;
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
  if (!gif) {
    ADD_FAILURE() << "giflib cannot open " << path << ": " << GifErrorString(err);
    return s;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "giflib cannot read " << path << ": " << GifErrorString(gif->Error);
    DGifCloseFile(gif, &err);
    return s;
  }
  std::vector<uint8_t> canvas(size_t(gif->SWidth) * size_t(gif->SHeight) * 3, 0);
  std::vector<uint8_t> clear(size_t(gif->SWidth) * size_t(gif->SHeight), 1);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& im = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    DGifSavedExtensionToGCB(gif, i, &gcb);
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = im.ImageDesc;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int p = im.RasterBits[y * d.Width + x];
        if (p == gcb.TransparentColor) continue;
        clear[size_t(d.Top + y) * size_t(gif->SWidth) + size_t(d.Left + x)] = 0;
        uint8_t* at = &canvas[(size_t(d.Top + y) * size_t(gif->SWidth) + size_t(d.Left + x)) * 3];
        at[0] = map->Colors[p].Red;
        at[1] = map->Colors[p].Green;
        at[2] = map->Colors[p].Blue;
      }
    s.rgb.push_back(canvas);
    s.clear.push_back(clear);
    if (gcb.DisposalMode == DISPOSE_BACKGROUND)
      for (int y = 0; y < d.Height; ++y)
        std::fill_n(clear.begin() + ptrdiff_t(size_t(d.Top + y) * size_t(gif->SWidth) + size_t(d.Left)),
                    d.Width, uint8_t(1));
    s.ms.push_back(gcb.DelayTime * 10);
    s.local.push_back(im.ImageDesc.ColorMap != nullptr);
    s.areas.push_back(d.Width * d.Height);
    for (int k = 0; k + 1 < im.ExtensionBlockCount; ++k)
      if (im.ExtensionBlocks[k].Function == APPLICATION_EXT_FUNC_CODE &&
          im.ExtensionBlocks[k].ByteCount == 11 &&
          std::memcmp(im.ExtensionBlocks[k].Bytes, "NETSCAPE2.0", 11) == 0) {
        const GifByteType* b = im.ExtensionBlocks[k + 1].Bytes;
        s.loops = b[1] | b[2] << 8;
      }
  }
  DGifCloseFile(gif, &err);
  return s;
}

Shown ReadWebp(const fs::path& path) {
  Shown s;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions opt;
  WebPAnimDecoderOptionsInit(&opt);
  opt.color_mode = MODE_RGBA;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opt);
  if (!dec) {
    ADD_FAILURE() << "libwebp cannot read " << path;
    return s;
  }
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(dec, &info);
  s.loops = int(info.loop_count);
  int before = 0;
  while (WebPAnimDecoderHasMoreFrames(dec)) {
    uint8_t* buf = nullptr;
    int ts = 0;
    if (!WebPAnimDecoderGetNext(dec, &buf, &ts)) {
      ADD_FAILURE() << "libwebp stops in " << path;
      break;
    }
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < size_t(info.canvas_width) * info.canvas_height; ++i) {
      rgb.insert(rgb.end(), buf + i * 4, buf + i * 4 + 3);
      EXPECT_EQ(buf[i * 4 + 3], 255);
    }
    s.rgb.push_back(rgb);
    s.ms.push_back(ts - before);
    before = ts;
  }
  WebPAnimDecoderDelete(dec);
  return s;
}

// Through the C interface, as a host does.
bool Export(const fs::path& out, const std::vector<Pic>& pics, uint32_t plays, zindelo_export_result& r,
            int key = ZINDELO_EXPORT_TRANSPARENT_NONE) {
  zindelo_exporter* e = zindelo_export_begin(out.c_str(), 0, plays);
  if (key != ZINDELO_EXPORT_TRANSPARENT_NONE && zindelo_export_transparent(e, key) != 0)
    ADD_FAILURE() << "key " << key << " refused";
  for (size_t i = 0; i < pics.size(); ++i) {
    const Pic& p = pics[i];
    zindelo_picture zp{
        uint16_t(p.width), uint16_t(p.height), p.pixels.data(), p.palette.data(), p.ms, uint32_t(i), 1, 1};
    zindelo_export_picture(&zp, e);
  }
  return zindelo_export_end(e, &r) == 0;
}

// Pictures that change in every way a FLIC's do: a small area, the colours
// alone, everything, 256 colours in use, then back to the start.
std::vector<Pic> Motion(int height) {
  std::vector<Pic> pics;
  Pic p = Stripes(0, 70, height);
  pics.push_back(p);
  for (int k = 0; k < 4; ++k) {  // a box moves
    for (int y = 50; y < 70; ++y)
      for (int x = 100 + k * 10; x < 130 + k * 10; ++x) p.pixels[size_t(y) * 320 + size_t(x)] = 7;
    p.ms = 42;
    pics.push_back(p);
  }
  Pic c = p;  // the colours alone
  for (int i = 0; i < 256; ++i) c.palette[size_t(i) * 3] = uint8_t(255 - i);
  c.ms = 140;
  pics.push_back(c);
  Pic d = Stripes(5, 33, height);  // everything, in a palette of its own
  for (int i = 0; i < 768; ++i) d.palette[size_t(i)] = uint8_t(i * 7);
  pics.push_back(d);
  Pic e = pics.front();
  e.ms = 1000;
  pics.push_back(e);
  return pics;
}

TEST(ExportFiles, GifAndWebpShowEveryPictureExactly) {
  for (int height : {200, 400}) {
    for (const char* ext : {".gif", ".webp"}) {
      SCOPED_TRACE(std::to_string(height) + " lines, " + ext);
      const std::vector<Pic> pics = Motion(height);
      const fs::path out = Scratch("motion" + std::to_string(height) + ext);
      zindelo_export_result r;
      ASSERT_TRUE(Export(out, pics, 0, r)) << r.message;
      const Shown s = std::string(ext) == ".gif" ? ReadGif(out) : ReadWebp(out);
      ASSERT_EQ(s.rgb.size(), pics.size());
      for (size_t i = 0; i < pics.size(); ++i) {
        EXPECT_TRUE(s.rgb[i] == pics[i].Rgb()) << "frame " << i;
      }
      // The file's clock against the machine's after every frame: exact in
      // a WebP, within half a hundredth in a GIF.
      const int within = std::string(ext) == ".gif" ? 5 : 0;
      int file = 0, machine = 0;
      for (size_t i = 0; i < pics.size(); ++i) {
        file += s.ms[i];
        machine += int(pics[i].ms);
        EXPECT_LE(std::abs(file - machine), within) << "frame " << i;
      }
      EXPECT_EQ(s.loops, 0);  // for ever
      EXPECT_EQ(r.frames, pics.size());
      EXPECT_EQ(r.milliseconds, 70u + 4 * 42 + 140 + 33 + 1000);
      EXPECT_EQ(r.file_milliseconds, std::string(ext) == ".gif" ? 1410u : 1411u);
      if (std::string(ext) == ".gif") {
        // Only the box's area after the first.  At 200 lines the pictures
        // show 195 colours in all, one global table; at 400, 270, and the
        // colours that do not fit take a local table.
        EXPECT_EQ(s.areas[0], 320 * height);
        for (int k = 1; k <= 4; ++k) EXPECT_LE(s.areas[size_t(k)], 30 * 20) << k;
        const size_t locals = size_t(std::count(s.local.begin(), s.local.end(), true));
        if (height == 200) {
          EXPECT_EQ(locals, 0u);
        } else {
          EXPECT_GE(locals, 1u);
        }
      }
    }
  }
}

// A palette that changes only where no pixel shows it needs no local table.
TEST(ExportFiles, GifUsesTheGlobalTableWhereTheShownColoursAgree) {
  Pic a = Solid(3, 100), b = Solid(4, 100);
  b.palette[200 * 3] = 99;  // never shown
  const fs::path out = Scratch("unused.gif");
  zindelo_export_result r;
  ASSERT_TRUE(Export(out, {a, b}, 0, r)) << r.message;
  const Shown s = ReadGif(out);
  ASSERT_EQ(s.rgb.size(), 2u);
  EXPECT_EQ(s.local, (std::vector<bool>{false, false}));
  EXPECT_TRUE(s.rgb[1] == b.Rgb());
}

// How many times it plays: for ever, once (a GIF then has no loop
// extension), three times (a GIF's count says twice more).
TEST(ExportFiles, PlaysAsManyTimesAsAsked) {
  struct Case {
    uint32_t plays;
    int gif, webp;
  } cases[] = {{0, 0, 0}, {1, -1, 1}, {3, 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plays);
    zindelo_export_result r;
    const fs::path g = Scratch("loop.gif"), w = Scratch("loop.webp");
    ASSERT_TRUE(Export(g, {Solid(1, 50), Solid(2, 50)}, c.plays, r)) << r.message;
    ASSERT_TRUE(Export(w, {Solid(1, 50), Solid(2, 50)}, c.plays, r)) << r.message;
    EXPECT_EQ(ReadGif(g).loops, c.gif);
    EXPECT_EQ(ReadWebp(w).loops, c.webp);
  }
}

// A delay past the GIF's 16-bit field goes on in frames that change nothing.
TEST(ExportFiles, GifHoldsAPictureLongerThanItsDelayField) {
  const fs::path out = Scratch("long.gif");
  zindelo_export_result r;
  ASSERT_TRUE(Export(out, {Solid(1, 700000), Solid(2, 50)}, 0, r)) << r.message;
  const Shown s = ReadGif(out);
  ASSERT_EQ(s.rgb.size(), 3u);
  EXPECT_EQ(s.ms, (std::vector<int>{655350, 44650, 50}));
  EXPECT_TRUE(s.rgb[1] == Solid(1, 0).Rgb());
}

// The transparent pixels take an index no changed pixel uses; with all 256
// in the changed pixels there is none, and the rectangle is written plain.
TEST(ExportFiles, GifWithEveryIndexChanged) {
  Pic a = Stripes(0, 100);
  Pic b = a;
  for (size_t i = 0; i < b.pixels.size(); i += 2) b.pixels[i] = uint8_t(255 - b.pixels[i]);
  const fs::path out = Scratch("all.gif");
  zindelo_export_result r;
  ASSERT_TRUE(Export(out, {a, b}, 0, r)) << r.message;
  const Shown s = ReadGif(out);
  ASSERT_EQ(s.rgb.size(), 2u);
  EXPECT_TRUE(s.rgb[1] == b.Rgb());
}

// A key colour beside pictures that use every index: the key's pixels are
// transparent (no index is left over them for unchanged pixels: at most
// 255 colours are drawn, so a table of its own always has one), every
// other pixel its colour, whether a frame draws 255 colours, makes shown
// pixels transparent (the frame before disposed) or changes the palette.
TEST(ExportFiles, GifKeyColourBesideEveryIndex) {
  struct Case {
    const char* what;
    int key;
    std::function<void(Pic&, size_t)> next;  // the picture after, from the one before
  } cases[] = {
      {"255 colours drawn, the rest unchanged", 0,
       [](Pic& p, size_t) {
         for (size_t i = 0; i < p.pixels.size(); i += 3) p.pixels[i] = uint8_t(255 - p.pixels[i]);
       }},
      {"shown pixels made the key", 9,
       [](Pic& p, size_t k) {
         for (size_t i = k; i < p.pixels.size(); i += 7) p.pixels[i] = 9;
         for (size_t i = k + 1; i < p.pixels.size(); i += 5) p.pixels[i] = uint8_t(i);
       }},
      {"every colour changed, the key too", 200,
       [](Pic& p, size_t k) {
         for (size_t i = 0; i < 768; ++i) p.palette[i] = uint8_t(p.palette[i] * 5 + k);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Pic> pics;
    Pic p = Stripes(0, 100);
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(i * 31 % 256);
    for (size_t k = 0; k < 3; ++k) {
      pics.push_back(p);
      c.next(p, k);
    }
    const fs::path out = Scratch("key.gif");
    zindelo_export_result r;
    ASSERT_TRUE(Export(out, pics, 0, r, c.key)) << r.message;
    const Shown s = ReadGif(out);
    ASSERT_EQ(s.rgb.size(), pics.size());
    for (size_t f = 0; f < pics.size(); ++f) {
      const std::vector<uint8_t> rgb = pics[f].Rgb();
      size_t wrong = 0;
      for (size_t i = 0; i < pics[f].pixels.size(); ++i) {
        const bool key = pics[f].pixels[i] == c.key;
        const bool ok =
            key ? s.clear[f][i] == 1
                : s.clear[f][i] == 0 && std::equal(&rgb[i * 3], &rgb[i * 3] + 3, &s.rgb[f][i * 3]);
        if (!ok && wrong++ < 3) ADD_FAILURE() << "frame " << f << " pixel " << i;
      }
      EXPECT_EQ(wrong, 0u) << "frame " << f;
    }
  }
}

// ---- failures ----------------------------------------------------------

using tsupport::Listing;

TEST(ExportFailures, SayTheFileAndWhyAndLeaveNothing) {
  const fs::path dir = Scratch("fail");
  fs::create_directories(dir / "adir.gif");
  struct Case {
    fs::path out;
    std::string message;
  } cases[] = {
      {dir / "adir.gif", (dir / "adir.gif").string() + ": Is a directory"},
      {dir / "missing" / "x.gif", (dir / "missing" / "x.gif").string() + ": No such file or directory"},
      {dir / "x.png", (dir / "x.png").string() + ": not a format known here (known: .gif, .webp)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    zindelo_export_result r;
    EXPECT_FALSE(Export(c.out, {Solid(1, 50)}, 0, r));
    EXPECT_EQ(std::string(r.message), c.message);
    EXPECT_NE(r.error, 0);
  }
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"adir.gif"});
  EXPECT_TRUE(fs::is_empty(dir / "adir.gif"));
}

TEST(ExportFailures, NoPictureWritesNothing) {
  const fs::path dir = Scratch("none");
  fs::create_directories(dir);
  zindelo_export_result r;
  EXPECT_FALSE(Export(dir / "x.webp", {}, 0, r));
  EXPECT_EQ(r.error, ENODATA);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(ExportFailures, CancelledLeavesTheOldFile) {
  const fs::path dir = Scratch("cancel");
  fs::create_directories(dir);
  { std::ofstream(dir / "x.gif") << "old"; }
  zindelo_exporter* e = zindelo_export_begin((dir / "x.gif").c_str(), 0, 0);
  const Pic p = Solid(1, 10);
  zindelo_picture zp{320, 200, p.pixels.data(), p.palette.data(), 10, 0, 5, 6};
  zindelo_export_picture(&zp, e);
  zindelo_export_cancel(e);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"x.gif"});
  std::ifstream in(dir / "x.gif");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");
  // And a finished export replaces it.
  zindelo_export_result r;
  ASSERT_TRUE(Export(dir / "x.gif", {p}, 0, r)) << r.message;
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"x.gif"});
  EXPECT_EQ(ReadGif(dir / "x.gif").rgb.size(), 1u);
}

// Counting alone (what zplay --info tells) writes nothing and counts as a
// real export does.
TEST(ExportFailures, CountingAgreesWithWriting) {
  const std::vector<Pic> pics = {Solid(1, 14), Solid(2, 14), Solid(3, 14), Solid(3, 30), Solid(4, 14)};
  zindelo_exporter* e = zindelo_export_begin(nullptr, ZINDELO_EXPORT_GIF, 0);
  for (size_t i = 0; i < pics.size(); ++i) {
    zindelo_picture zp{320, 200, pics[i].pixels.data(), pics[i].palette.data(), pics[i].ms, uint32_t(i),
                       5,   6};
    zindelo_export_picture(&zp, e);
  }
  zindelo_export_result counted, written;
  ASSERT_EQ(zindelo_export_end(e, &counted), 0) << counted.message;
  ASSERT_TRUE(Export(Scratch("count.gif"), pics, 0, written)) << written.message;
  EXPECT_EQ(counted.frames, written.frames);
  EXPECT_EQ(counted.merged_short, written.merged_short);
  EXPECT_EQ(counted.merged_equal, 1u);
  EXPECT_EQ(counted.file_milliseconds, written.file_milliseconds);
  EXPECT_EQ(ReadGif(Scratch("count.gif")).rgb.size(), written.frames);
}

// OUT's name may be as long as any name: the hidden name the file has
// while it is written is cut to fit, and one too long is refused at once.
TEST(ExportFailures, NamesUpToTheLongestAName) {
  const fs::path dir = Scratch("long_names");
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (size_t length : {250u, 254u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 5, 'n') + ".webp";
    zindelo_export_result r;
    ASSERT_TRUE(Export(dir / name, {Solid(1, 50), Solid(2, 50)}, 0, r)) << r.message;
    EXPECT_EQ(ReadWebp(dir / name).rgb.size(), 2u);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{name});
    fs::remove(dir / name);
  }
  const fs::path too_long = dir / (std::string(252, 'n') + ".gif");
  zindelo_exporter* e = zindelo_export_begin(too_long.c_str(), 0, 0);
  zindelo_export_result r;
  EXPECT_EQ(zindelo_export_status(e, &r), -1);
  EXPECT_EQ(r.error, ENAMETOOLONG);
  zindelo_export_cancel(e);
  EXPECT_TRUE(fs::is_empty(dir));
}

// A picture larger than the format holds is told as such, not as memory.
TEST(ExportFailures, FormatLimitsSaySo) {
  struct Case {
    int width, height;
    const char* ext;
    const char* why;  // "" when it is written
  } cases[] = {
      {16384, 1, ".webp", "a WebP is at most 16383 pixels wide"},
      {1, 16384, ".webp", "a WebP is at most 16383 pixels high"},
      {16383, 2, ".webp", ""},
      {16384, 2, ".gif", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + c.ext);
    Pic p;
    p.width = c.width;
    p.height = c.height;
    p.palette = Grey();
    p.pixels.assign(size_t(c.width) * size_t(c.height), 9);
    p.ms = 100;
    const fs::path out = Scratch(std::string("limit") + c.ext);
    zindelo_export_result r;
    const bool written = Export(out, {p}, 0, r);
    if (*c.why) {
      EXPECT_FALSE(written);
      EXPECT_EQ(r.error, EFBIG);
      EXPECT_EQ(std::string(r.message), out.string() + ": " + c.why);
      EXPECT_FALSE(fs::exists(out));
    } else {
      EXPECT_TRUE(written) << r.message;
      const Shown s = std::string(c.ext) == ".gif" ? ReadGif(out) : ReadWebp(out);
      ASSERT_EQ(s.rgb.size(), 1u);
      EXPECT_TRUE(s.rgb[0] == p.Rgb());
    }
  }
}

// With no /proc (a mount namespace of its own with an empty tmpfs over it,
// where this test may make one), the unnamed file could never be named:
// the hidden name is taken from the start, before anything is encoded, and
// the export is written.
TEST(ExportFailures, WritesWithNoProc) {
  const fs::path dir = Scratch("no_proc");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<Pic> pics = Motion(200);
  struct Told {
    int rc = -2;
    bool hidden_at_begin = false;
    char message[1024] = {};
  };
  auto* told = static_cast<Told*>(
      mmap(nullptr, sizeof(Told), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(told, MAP_FAILED);
  *told = Told{};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0)
      _exit(77);
    if (access("/proc/self/fd", F_OK) == 0) _exit(78);
    zindelo_exporter* e = zindelo_export_begin((dir / "x.gif").c_str(), 0, 0);
    for (const std::string& n : Listing(dir)) told->hidden_at_begin |= n.rfind(".x.gif.", 0) == 0;
    for (size_t i = 0; i < pics.size(); ++i) {
      const Pic& p = pics[i];
      zindelo_picture zp{
          uint16_t(p.width), uint16_t(p.height), p.pixels.data(), p.palette.data(), p.ms, uint32_t(i), 1, 1};
      zindelo_export_picture(&zp, e);
    }
    zindelo_export_result r;
    told->rc = zindelo_export_end(e, &r);
    std::snprintf(told->message, sizeof told->message, "%s", r.message);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  const Told t = *told;
  munmap(told, sizeof(Told));
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 77)
    GTEST_SKIP() << "cannot mask /proc here (no mount namespace of our own: unshare -m needs CAP_SYS_ADMIN)";
  ASSERT_NE(WEXITSTATUS(st), 78) << "/proc still answers under the tmpfs";
  ASSERT_EQ(WEXITSTATUS(st), 0);
  EXPECT_TRUE(t.hidden_at_begin) << "the hidden name is taken before the pictures come";
  ASSERT_EQ(t.rc, 0) << t.message;
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"x.gif"});
  EXPECT_EQ(ReadGif(dir / "x.gif").rgb.size(), pics.size());
}

}  // namespace
