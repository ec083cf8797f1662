// Our GIF LZW read back by giflib's decoder: every fixed pixel as given,
// every pixel that may take two indices one of them, at every code size,
// through full tables (cleared at once and kept), strings of one index, and
// encodes run a part at a time.  And the GIF files' own choices: the global
// table only as large as the colours shown, each image's code size only as
// large as its indices.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "export/lzw.h"
#include "export/plan.h"
#include "export/zindelo_export.h"

namespace fs = std::filesystem;
using namespace zexport;

namespace {

struct Memory {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

int ReadMemory(GifFileType* gif, GifByteType* to, int n) {
  auto* m = static_cast<Memory*>(gif->UserData);
  const size_t take = std::min(size_t(n), m->bytes->size() - m->at);
  std::memcpy(to, m->bytes->data() + m->at, take);
  m->at += take;
  return int(take);
}

// One image of `width` x `height` around `codes`, decoded by giflib.
std::vector<uint8_t> Decode(int code_size, const std::vector<uint8_t>& codes, int width, int height) {
  std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a'};
  const auto word = [&](int v) {
    f.push_back(uint8_t(v));
    f.push_back(uint8_t(v >> 8));
  };
  word(width);
  word(height);
  f.push_back(uint8_t(0x80 | 0x70 | (code_size - 1)));  // a global table of 2^code_size
  f.push_back(0);
  f.push_back(0);
  for (int i = 0; i < (3 << code_size); ++i) f.push_back(uint8_t(i));
  f.push_back(0x2C);
  word(0);
  word(0);
  word(width);
  word(height);
  f.push_back(0);
  f.push_back(uint8_t(code_size));
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - at);
    f.push_back(uint8_t(n));
    f.insert(f.end(), codes.begin() + ptrdiff_t(at), codes.begin() + ptrdiff_t(at + n));
  }
  f.push_back(0);
  f.push_back(0x3B);
  Memory m{&f};
  int err = 0;
  GifFileType* gif = DGifOpen(&m, &ReadMemory, &err);
  if (!gif) {
    ADD_FAILURE() << GifErrorString(err);
    return {};
  }
  std::vector<uint8_t> out;
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1)
    ADD_FAILURE() << "giflib cannot read it: " << GifErrorString(gif->Error);
  else
    out.assign(gif->SavedImages[0].RasterBits,
               gif->SavedImages[0].RasterBits + size_t(width) * size_t(height));
  DGifCloseFile(gif, &err);
  return out;
}

struct Case {
  const char* what;
  int code_size;
  int width, height;
  std::function<uint8_t(size_t, std::mt19937&)> pixel;
  double flexible;  // the share of pixels that may also be `alt`
  bool defer;
  bool prefer;          // a string's first flexible pixel as a preferred index
  size_t part;          // run this many pixels first (0: all at once)
  bool either = false;  // a string's first flexible pixel as whichever goes further
};

TEST(Lzw, GiflibReadsEveryPixelBack) {
  const auto noise = [](int symbols) {
    return [symbols](size_t, std::mt19937& r) { return uint8_t(r() % unsigned(symbols)); };
  };
  const auto one = [](size_t, std::mt19937&) { return uint8_t(3); };
  // Runs of random lengths: strings grow long, then the table fills.
  const auto runs = [](size_t i, std::mt19937&) { return uint8_t((i / (1 + i % 97)) % 13); };
  const Case cases[] = {
      {"one pixel", 2, 1, 1, one, 0, false, false, 0},
      {"one index throughout: each string the last one again and its first pixel", 2, 320, 200, one, 0, false,
       false, 0},
      {"4 symbols of noise: codes grow to 12 bits, the table clears", 2, 320, 200, noise(4), 0, false, false,
       0},
      {"256 symbols of noise, cleared at once", 8, 320, 200, noise(256), 0, false, false, 0},
      {"256 symbols of noise, the full table kept", 8, 320, 200, noise(256), 0, true, false, 0},
      {"runs, the full table kept", 4, 320, 200, runs, 0, true, false, 0},
      {"half the pixels open, strings begin transparent", 5, 320, 200, noise(20), 0.5, false, false, 0},
      {"open pixels, strings begin as preferred", 5, 320, 200, noise(20), 0.7, false, true, 0},
      {"open pixels, the full table kept", 8, 320, 200, noise(200), 0.3, true, true, 0},
      {"run a part at a time", 6, 320, 200, runs, 0.4, false, true, 12345},
      {"a part that ends inside a string of one index", 2, 320, 200, one, 0, false, false, 777},
      {"open pixels, strings begin as whichever goes further", 5, 320, 200, noise(20), 0.5, false, false, 0,
       true},
      {"open runs, whichever goes further, the full table kept", 4, 320, 200, runs, 0.6, true, false, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 r(7);
    const size_t n = size_t(c.width) * size_t(c.height);
    const uint8_t alt = uint8_t((1 << c.code_size) - 1);
    std::vector<uint8_t> value(n), flexible(n), prefer(n);
    for (size_t i = 0; i < n; ++i) {
      value[i] = uint8_t(c.pixel(i, r) % alt);
      flexible[i] = (r() % 1000) < unsigned(c.flexible * 1000);
      prefer[i] = (r() % 2) ? value[i] : alt;
    }
    LzwPixels p;
    p.value = value.data();
    p.flexible = c.flexible > 0 ? flexible.data() : nullptr;
    p.alt = alt;
    p.root = c.prefer ? prefer.data() : nullptr;
    p.either = c.either;
    p.n = n;
    Lzw lzw;
    std::vector<uint8_t> codes;
    if (c.part) {
      lzw.Start(c.code_size, p, c.defer);
      lzw.Run(c.part);
      EXPECT_EQ(lzw.at(), c.part);
      lzw.Run(n);
      lzw.Finish();
      lzw.Take(codes);
    } else {
      lzw.Encode(c.code_size, p, codes, c.defer);
    }
    const std::vector<uint8_t> got = Decode(c.code_size, codes, c.width, c.height);
    ASSERT_EQ(got.size(), n);
    size_t wrong = 0, open_alt = 0;
    for (size_t i = 0; i < n; ++i) {
      const bool either = p.flexible && flexible[i];
      if (got[i] == value[i]) continue;
      if (either && got[i] == alt) {
        ++open_alt;
        continue;
      }
      if (wrong++ < 5) ADD_FAILURE() << "pixel " << i << ": " << int(got[i]) << " for " << int(value[i]);
    }
    EXPECT_EQ(wrong, 0u);
    // Open pixels are taken both ways, never only as given.
    if (c.flexible > 0) {
      EXPECT_GT(open_alt, 0u);
    }
  }
}

// A part that may end where its string does (room for the longest string
// past it) writes the same codes as one run: a string cut short at the
// part's end would change the table for the rest of the picture.
TEST(Lzw, APartWithRoomWritesTheSameCodesAsOneRun) {
  struct Part {
    const char* what;
    int code_size;
    bool defer;
    double flexible;
    std::function<uint8_t(size_t)> pixel;
  } parts[] = {
      {"rows that repeat", 2, false, 0,
       [](size_t i) { return uint8_t((i % 640) < 200 ? 1 : (i % 640) / 160); }},
      {"one index", 2, false, 0, [](size_t) { return uint8_t(3); }},
      {"runs, the full table kept", 4, true, 0, [](size_t i) { return uint8_t((i / (1 + i % 97)) % 13); }},
      {"open pixels", 5, false, 0.4, [](size_t i) { return uint8_t((i * 7 / 5) % 20); }},
  };
  for (const Part& c : parts) {
    SCOPED_TRACE(c.what);
    const size_t n = 320 * 200;
    std::mt19937 r(11);
    std::vector<uint8_t> value(n), flexible(n);
    const uint8_t alt = uint8_t((1 << c.code_size) - 1);
    for (size_t i = 0; i < n; ++i) {
      value[i] = uint8_t(c.pixel(i) % alt);
      flexible[i] = (r() % 1000) < unsigned(c.flexible * 1000);
    }
    LzwPixels p;
    p.value = value.data();
    p.flexible = c.flexible > 0 ? flexible.data() : nullptr;
    p.alt = alt;
    p.either = c.flexible > 0;
    p.n = n;
    Lzw lzw;
    std::vector<uint8_t> whole, parted;
    lzw.Encode(c.code_size, p, whole, c.defer);
    for (size_t part : {size_t(1), size_t(4099), n / 4, n / 2 + 17}) {
      lzw.Start(c.code_size, p, c.defer);
      lzw.Run(part, part + Lzw::kLongestString);
      EXPECT_GE(lzw.at(), part);
      lzw.Run(n);
      lzw.Finish();
      lzw.Take(parted);
      EXPECT_EQ(parted, whole) << "part " << part;
    }
    EXPECT_EQ(Decode(c.code_size, whole, 320, 200).size(), n);
  }
}

// Stopped where the table is first full, a stream goes on both ways: kept
// (as with `defer`) and cleared there (as without), the same codes as the
// two encodes; one that never fills never stops.
TEST(Lzw, AStreamStoppedAtItsFirstFullTableGoesOnBothWays) {
  std::mt19937 r(5);
  for (const size_t n : {size_t(64000), size_t(300)}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> value(n);
    for (auto& v : value) v = uint8_t(r() % 3 == 0 ? r() % 200 : 7);
    LzwPixels p;
    p.value = value.data();
    p.n = n;
    Lzw lzw, other;
    std::vector<uint8_t> kept, cleared, a, b;
    lzw.Encode(8, p, kept, true);
    lzw.Encode(8, p, cleared, false);
    lzw.Start(8, p, true);
    lzw.PauseAtFill();
    lzw.Run(n);
    EXPECT_EQ(lzw.paused(), n > 300);
    if (lzw.paused()) {
      EXPECT_LT(lzw.at(), n);
      other.ClearedFrom(lzw);
      lzw.Run(n);
      other.Run(n);
      other.Finish();
      other.Take(b);
      EXPECT_EQ(b, cleared);
    } else {
      EXPECT_EQ(kept, cleared);
    }
    lzw.Finish();
    lzw.Take(a);
    EXPECT_EQ(a, kept);
  }
}

// Two encodes of the same noise: a kept full table or one cleared at once
// are both valid, and differ (the choice is real).
TEST(Lzw, AKeptTableIsAnotherStream) {
  std::mt19937 r(3);
  std::vector<uint8_t> value(64000);
  for (auto& v : value) v = uint8_t(r() % 3 == 0 ? r() % 200 : 7);
  LzwPixels p;
  p.value = value.data();
  p.n = value.size();
  Lzw lzw;
  std::vector<uint8_t> now, kept;
  lzw.Encode(8, p, now, false);
  lzw.Encode(8, p, kept, true);
  EXPECT_NE(now, kept);
  EXPECT_EQ(Decode(8, now, 320, 200), value);
  EXPECT_EQ(Decode(8, kept, 320, 200), value);
}

// ---- the GIF's tables and code sizes ------------------------------------

fs::path Scratch(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("lzw_test_" + std::to_string(getpid()));
  fs::create_directories(d);
  return d / name;
}

struct Image {
  int width = 0, height = 0;
  int local = 0;  // entries of its local table, 0 without one
  int code_size = 0;
};

struct Layout {
  int global = 0;  // entries of the global table
  std::vector<Image> images;
};

// The blocks of a GIF file, as they are written.
Layout Blocks(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Layout l;
  size_t i = 13;
  if (d.size() < 13) return l;
  if (d[10] & 0x80) l.global = 2 << (d[10] & 7);
  i += size_t(3 * l.global);
  while (i < d.size() && d[i] != 0x3B) {
    if (d[i] == 0x21) {
      i += 2;
      while (i < d.size() && d[i]) i += d[i] + 1u;
      ++i;
    } else if (d[i] == 0x2C && i + 10 < d.size()) {
      Image im;
      im.width = d[i + 5] | d[i + 6] << 8;
      im.height = d[i + 7] | d[i + 8] << 8;
      if (d[i + 9] & 0x80) im.local = 2 << (d[i + 9] & 7);
      i += 10 + size_t(3 * im.local);
      im.code_size = d[i++];
      while (i < d.size() && d[i]) i += d[i] + 1u;
      ++i;
      l.images.push_back(im);
    } else {
      ADD_FAILURE() << "a block of type " << int(d[i]) << " at " << i;
      break;
    }
  }
  return l;
}

struct Pic {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(320 * 200, 0);
  std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
  uint32_t ms = 100;
};

bool Export(const fs::path& out, const std::vector<Pic>& pics) {
  zindelo_exporter* e = zindelo_export_begin(out.c_str(), 0, 0);
  for (size_t i = 0; i < pics.size(); ++i) {
    zindelo_picture zp{320, 200, pics[i].pixels.data(), pics[i].palette.data(), pics[i].ms, uint32_t(i),
                       5,   6};
    zindelo_export_picture(&zp, e);
  }
  zindelo_export_result r;
  const bool ok = zindelo_export_end(e, &r) == 0;
  EXPECT_TRUE(ok) << r.message;
  return ok;
}

// A picture of 40 colours (of a palette of 256 distinct ones), then a box
// of 3 of them moving: the global table holds the 40 (64 entries, not 256),
// and the box's images take 2 bits (3 colours and the transparent index),
// not the table's 6.
TEST(GifTables, AsSmallAsTheColoursShown) {
  Pic a;
  for (int i = 0; i < 256; ++i) a.palette[size_t(i) * 3] = uint8_t(i), a.palette[size_t(i) * 3 + 2] = 9;
  for (size_t k = 0; k < a.pixels.size(); ++k) a.pixels[k] = uint8_t(100 + (k / 7) % 40);
  std::vector<Pic> pics = {a};
  for (int step = 0; step < 4; ++step) {
    Pic b = pics.back();
    for (int y = 20; y < 40; ++y)
      for (int x = 10 + step * 20; x < 40 + step * 20; ++x)
        b.pixels[size_t(y) * 320 + size_t(x)] = uint8_t(100 + (x + y) % 3);
    pics.push_back(b);
  }
  const fs::path out = Scratch("few.gif");
  ASSERT_TRUE(Export(out, pics));
  const Layout l = Blocks(out);
  EXPECT_EQ(l.global, 64);
  ASSERT_EQ(l.images.size(), 5u);
  EXPECT_EQ(l.images[0].code_size, 6);
  for (size_t k = 1; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(l.images[k].local, 0);
    EXPECT_EQ(l.images[k].code_size, 2);
    EXPECT_LE(l.images[k].width * l.images[k].height, 50 * 20);
  }
}

// ---- the looks: scale and a key colour, in the planner -------------------

TEST(Looks, ScaleFactors) {
  struct Case {
    int scale, width, height, x, y;
  } cases[] = {
      {ZINDELO_EXPORT_SCALE_NONE, 320, 200, 1, 1},
      {ZINDELO_EXPORT_SCALE_4_3, 320, 200, 5, 6},
      {ZINDELO_EXPORT_SCALE_4_3, 320, 400, 5, 3},
      {2, 320, 200, 10, 12},
      {3, 320, 400, 15, 9},
      {ZINDELO_EXPORT_SCALE_4_3, 640, 480, 1, 1},
      {ZINDELO_EXPORT_SCALE_4_3, 100, 100, 1, 1},
      {4, 320, 240, 4, 4},
  };
  for (const Case& c : cases) {
    int x = 0, y = 0;
    ASSERT_EQ(zindelo_export_scale_factors(c.scale, c.width, c.height, &x, &y), 0);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.x, c.y)) << c.scale << " " << c.width << "x" << c.height;
  }
  int x = 0, y = 0;
  EXPECT_EQ(zindelo_export_scale_factors(-2, 320, 200, &x, &y), -1);
  EXPECT_EQ(zindelo_export_scale_factors(65, 320, 200, &x, &y), -1);
}

// Each frame as the planner hands it over, from two-pixel pictures.
std::vector<Frame> Planned(int scale, int key, const std::vector<std::vector<uint8_t>>& pictures,
                           const std::vector<uint8_t>& palette) {
  std::vector<Frame> out;
  Planner planner(Rules{1, 1}, [&](const Frame& f) {
    out.push_back(f);
    return true;
  });
  planner.Look(scale, key);
  for (const auto& p : pictures) EXPECT_TRUE(planner.Add(PictureView{2, 1, p.data(), palette.data(), 10}));
  EXPECT_TRUE(planner.Finish());
  return out;
}

TEST(Looks, AKeyColourIsWhatAPictureShows) {
  std::vector<uint8_t> palette(768, 0);
  palette[1 * 3] = 50;  // index 1 and 2 the same colour, 0 and 3 black
  palette[2 * 3] = 50;
  // 2 for 1 (the same colour): one frame; 0 for 3 (both black) while 3 is
  // the key: two frames, the first pixel shown, then transparent.
  EXPECT_EQ(Planned(kScaleNone, 3, {{1, 0}, {2, 0}}, palette).size(), 1u);
  const std::vector<Frame> f = Planned(kScaleNone, 3, {{1, 0}, {1, 3}}, palette);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].key, 3);
  EXPECT_EQ(Planned(kScaleNone, kNoKey, {{1, 0}, {1, 3}}, palette).size(), 1u);
  // auto: the first picture's top-left pixel's index.
  EXPECT_EQ(Planned(kScaleNone, kKeyAuto, {{2, 0}, {1, 0}}, palette).front().key, 2);
}

TEST(Looks, ScaledFramesAreBlocksOfOnePixel) {
  std::vector<uint8_t> palette(768);
  for (int i = 0; i < 768; ++i) palette[size_t(i)] = uint8_t(i);
  const std::vector<Frame> f = Planned(3, kNoKey, {{7, 9}}, palette);
  ASSERT_EQ(f.size(), 1u);
  // 2x1 is not one of the system's sizes: its own shape, 3 times.
  ASSERT_EQ(std::make_pair(f[0].width, f[0].height), std::make_pair(6, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      const uint8_t want = x < 3 ? 7 : 9;
      EXPECT_EQ(f[0].pixels[size_t(y * 6 + x)], want) << x << "," << y;
      EXPECT_EQ(f[0].rgb[size_t(y * 6 + x) * 3], palette[want * 3u]);
    }
}

}  // namespace
