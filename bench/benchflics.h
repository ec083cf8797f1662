// Animations for the benchmarks, drawn deterministically and written with our
// own FLIC writer, so that the engine and ffmpeg decode the very same bytes.
//
// Every picture kind has one file: all its frames but the first carry that
// chunk kind only, so a per-frame figure is the figure of that chunk kind.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/flicwriter/encode.h"
#include "tools/flicwriter/flicwriter.h"

namespace zbench {

constexpr int W = 320;

// A small LCG: the same noise on every run and machine.
struct Rng {
  uint32_t s;
  explicit Rng(uint32_t seed) : s(seed * 2654435761u + 1) {}
  uint32_t Next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
};

// A scene in the manner of a cel animation: a still background of bands and
// tiles, and a dozen textured balls moving across it (about a fifth of the
// picture changes from frame to frame).
inline void DrawScene(std::vector<uint8_t>& pic, int lines, int t) {
  pic.assign(size_t(W) * lines, 0);
  for (int y = 0; y < lines; ++y) {
    for (int x = 0; x < W; ++x) {
      const int band = 16 + (y / 8) % 48;
      const bool tile = ((x / 20) + (y / 20)) % 3 == 0;
      pic[size_t(y) * W + x] = uint8_t(tile ? band + 64 : band);
    }
  }
  for (int b = 0; b < 12; ++b) {
    const double a = 0.07 * t * (1 + b % 3) + b;
    const int cx = int(W / 2 + (W / 2 - 30) * std::sin(a + b));
    const int cy = int(lines / 2 + (lines / 2 - 25) * std::cos(1.3 * a));
    const int r = 12 + 2 * (b % 5);
    for (int y = cy - r; y <= cy + r; ++y) {
      if (y < 0 || y >= lines) continue;
      for (int x = cx - r; x <= cx + r; ++x) {
        if (x < 0 || x >= W) continue;
        const int dx = x - cx, dy = y - cy;
        if (dx * dx + dy * dy > r * r) continue;
        // Stripes that turn with the ball: short runs and literal stretches.
        pic[size_t(y) * W + x] = uint8_t(128 + b * 8 + ((x + y + t) / 3) % 8);
      }
    }
  }
}

inline void DrawPalette(uint8_t pal[768], int t, int range) {
  for (int i = 0; i < 256; ++i) {
    pal[3 * i + 0] = uint8_t((i * 3 + t) % (range + 1));
    pal[3 * i + 1] = uint8_t((i * 5 + 2 * t) % (range + 1));
    pal[3 * i + 2] = uint8_t((i * 7 + 3 * t) % (range + 1));
  }
}

// A picture whose BRUN payload grows with `noisy`: that many lines of noise
// (literal packets), the rest flat (one replicated packet pair per line).
inline void DrawNoisy(std::vector<uint8_t>& pic, int lines, int noisy, int t) {
  pic.assign(size_t(W) * lines, uint8_t(t));
  Rng rng(uint32_t(t + 7));
  for (int y = 0; y < noisy && y < lines; ++y) {
    for (int x = 0; x < W; ++x) pic[size_t(y) * W + x] = uint8_t(rng.Next());
  }
}

enum class Kind { Brun, LC, Delta, Color256, Color64, Copy };

inline const char* KindName(Kind k) {
  switch (k) {
    case Kind::Brun:
      return "brun";
    case Kind::LC:
      return "lc";
    case Kind::Delta:
      return "delta";
    case Kind::Color256:
      return "color256";
    case Kind::Color64:
      return "color64";
    case Kind::Copy:
      return "copy";
  }
  return "?";
}

// The first frame sets a palette and the whole picture (BRUN); every later
// frame holds one chunk of `kind`.
inline flicw::Flic MakeKindFlic(Kind kind, int frames, int lines) {
  flicw::Flic f;
  f.head.magic = (kind == Kind::LC || kind == Kind::Color64) ? flicw::kFliMagic : flicw::kFlcMagic;
  f.head.height = uint16_t(lines);
  f.head.speed = f.head.magic == flicw::kFliMagic ? 5 : 70;
  std::vector<uint8_t> prev, pic;
  uint8_t pal[768];
  DrawPalette(pal, 0, kind == Kind::Color64 ? 63 : 255);
  DrawScene(pic, lines, 0);
  {
    flicw::Frame fr;
    fr.chunks.push_back(kind == Kind::Color64 ? flicw::Color64Chunk(pal) : flicw::Color256Chunk(pal));
    fr.chunks.push_back(flicw::BrunChunk(pic.data(), lines));
    f.AddFrame(fr);
  }
  for (int t = 1; t < frames; ++t) {
    prev = pic;
    DrawScene(pic, lines, t);
    flicw::Frame fr;
    switch (kind) {
      case Kind::Brun:
        fr.chunks.push_back(flicw::BrunChunk(pic.data(), lines));
        break;
      case Kind::LC:
        fr.chunks.push_back(flicw::LCChunk(prev.data(), pic.data(), lines));
        break;
      case Kind::Delta:
        fr.chunks.push_back(flicw::DeltaChunk(prev.data(), pic.data(), lines));
        break;
      case Kind::Copy:
        fr.chunks.push_back(flicw::CopyChunk(pic.data(), lines));
        break;
      case Kind::Color256:
        DrawPalette(pal, t, 255);
        fr.chunks.push_back(flicw::Color256Chunk(pal));
        break;
      case Kind::Color64:
        DrawPalette(pal, t, 63);
        fr.chunks.push_back(flicw::Color64Chunk(pal));
        break;
    }
    f.AddFrame(fr);
  }
  return f;
}

// `frames` BRUN frames of `noisy` noise lines each, padded with a passed-over
// chunk up to `frameBytes` when that is larger (0: no padding).
inline flicw::Flic MakeSizedFlic(int frames, int noisy, uint32_t frameBytes) {
  flicw::Flic f;
  f.head.magic = flicw::kFlcMagic;
  f.head.speed = 10;
  std::vector<uint8_t> pic;
  uint8_t pal[768];
  DrawPalette(pal, 0, 255);
  for (int t = 0; t < frames; ++t) {
    DrawNoisy(pic, 200, noisy, t);
    flicw::Frame fr;
    if (t == 0) fr.chunks.push_back(flicw::Color256Chunk(pal));
    fr.chunks.push_back(flicw::BrunChunk(pic.data(), 200));
    size_t body = 0;
    for (const auto& c : fr.chunks) body += 6 + c.payload.size();
    if (frameBytes > 16 + body + 6) {
      // Chunk type 18 (a miniature) is passed over by players.
      fr.chunks.push_back(flicw::MakeChunk(18, flicw::Bytes(frameBytes - 16 - body - 6, 0)));
    }
    f.AddFrame(fr);
  }
  return f;
}

// Many small frames: the scene's word deltas after a BRUN first frame, for
// load time against frame count.
inline flicw::Flic MakeLongFlic(int frames) {
  flicw::Flic f;
  f.head.magic = flicw::kFlcMagic;
  f.head.speed = 1;
  std::vector<uint8_t> prev, pic;
  uint8_t pal[768];
  DrawPalette(pal, 0, 255);
  // 64 distinct deltas repeated: drawing 10 000 scenes would take longer
  // than loading them.
  std::vector<flicw::Chunk> deltas;
  DrawScene(pic, 200, 0);
  {
    flicw::Frame fr;
    fr.chunks.push_back(flicw::Color256Chunk(pal));
    fr.chunks.push_back(flicw::BrunChunk(pic.data(), 200));
    f.AddFrame(fr);
  }
  for (int t = 1; t <= 64; ++t) {
    prev = pic;
    DrawScene(pic, 200, t);
    deltas.push_back(flicw::DeltaChunk(prev.data(), pic.data(), 200));
  }
  for (int t = 1; t < frames; ++t) {
    flicw::Frame fr;
    fr.chunks.push_back(deltas[size_t(t - 1) % deltas.size()]);
    f.AddFrame(fr);
  }
  return f;
}

// The directory for generated files: $TMPDIR or /tmp.
inline std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

}  // namespace zbench
