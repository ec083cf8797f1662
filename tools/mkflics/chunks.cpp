// Encoders for the bundled animations' chunks.
#include "tools/mkflics/chunks.h"

#include <algorithm>

namespace mkflics {
namespace {

using flicw::Bytes;

// Spans [first, last) of positions where `changed` holds, with gaps shorter
// than `join` closed up (a short skip costs more than re-sending the bytes).
std::vector<std::pair<int, int>> Spans(int n, int join, const std::vector<bool>& changed) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < n; i++) {
    if (!changed[size_t(i)]) continue;
    if (!out.empty() && i - out.back().second < join)
      out.back().second = i + 1;
    else
      out.push_back({i, i + 1});
  }
  return out;
}

// Length of the run of equal units at `at` (at most `limit`), units of
// `width` bytes.
int RunAt(const uint8_t* p, int at, int end, int width, int limit) {
  int n = 1;
  while (at + (n + 1) * width <= end && n < limit &&
         std::equal(p + at, p + at + width, p + at + n * width))
    n++;
  return n;
}

}  // namespace

flicw::Chunk ColourChunk(const Palette& pal, const Palette* prev, bool fli) {
  std::vector<bool> changed(256, true);
  if (prev)
    for (int i = 0; i < 256; i++) changed[size_t(i)] = pal[size_t(i)] != (*prev)[size_t(i)];
  auto spans = Spans(256, 4, changed);
  Bytes p;
  flicw::Put16(p, uint16_t(spans.size()));
  int at = 0;
  for (auto [first, last] : spans) {
    flicw::Put8(p, uint8_t(first - at));
    flicw::Put8(p, uint8_t(last - first));  // 256 is written as 0
    for (int i = first; i < last; i++)
      for (uint8_t v : pal[size_t(i)]) flicw::Put8(p, fli ? v : uint8_t((v << 2) | (v >> 4)));
    at = last;
  }
  return flicw::MakeChunk(fli ? 11 : 4, std::move(p));
}

flicw::Chunk RunLengthChunk(const Canvas& pic) {
  Bytes p;
  for (int y = 0; y < pic.height; y++) {
    const uint8_t* line = &pic.px[size_t(y) * size_t(pic.width)];
    Bytes body;
    int packets = 0;
    int x = 0;
    while (x < pic.width) {
      int run = RunAt(line, x, pic.width, 1, 127);
      if (run >= 3) {
        flicw::Put8(body, uint8_t(run));
        flicw::Put8(body, line[x]);
        x += run;
      } else {
        // Literal bytes up to the next run of three.
        int start = x;
        while (x < pic.width && x - start < 127 && RunAt(line, x, pic.width, 1, 3) < 3) x++;
        if (x == start) x++;
        flicw::Put8(body, uint8_t(-(x - start)));
        body.insert(body.end(), line + start, line + x);
      }
      packets++;
    }
    flicw::Put8(p, uint8_t(packets));
    flicw::PutBytes(p, body);
  }
  return flicw::MakeChunk(15, std::move(p));
}

namespace {

// The packets of one line for the line-compressed chunk: byte units, skip
// byte, size > 0 literal, size < 0 replicated.
int LinePacketsLC(const uint8_t* a, const uint8_t* b, int w, Bytes& out) {
  std::vector<bool> changed(static_cast<size_t>(w));
  for (int x = 0; x < w; x++) changed[size_t(x)] = a[x] != b[x];
  int packets = 0, pos = 0;
  for (auto [first, last] : Spans(w, 3, changed)) {
    while (first - pos > 255) {  // a skip too long for one byte: resend a pixel
      pos += 255;
      flicw::Put8(out, 255);
      flicw::Put8(out, 1);
      flicw::Put8(out, b[pos]);
      pos++;
      packets++;
    }
    int x = first;
    while (x < last) {
      int skip = x == first ? first - pos : 0;
      int run = RunAt(b, x, last, 1, 127);
      if (run >= 3) {
        flicw::Put8(out, uint8_t(skip));
        flicw::Put8(out, uint8_t(-run));
        flicw::Put8(out, b[x]);
        x += run;
      } else {
        int start = x;
        while (x < last && x - start < 127 && RunAt(b, x, last, 1, 3) < 3) x++;
        if (x == start) x++;
        flicw::Put8(out, uint8_t(skip));
        flicw::Put8(out, uint8_t(x - start));
        out.insert(out.end(), b + start, b + x);
      }
      packets++;
    }
    pos = last;
  }
  return packets;
}

// The packets of one line for the word-oriented delta: units of two bytes,
// skip byte in bytes, count > 0 literal words, count < 0 one word replicated.
int LinePacketsDelta(const uint8_t* a, const uint8_t* b, int w, Bytes& out) {
  const int words = w / 2;
  std::vector<bool> changed(static_cast<size_t>(words));
  for (int k = 0; k < words; k++) changed[size_t(k)] = a[2 * k] != b[2 * k] || a[2 * k + 1] != b[2 * k + 1];
  int packets = 0, pos = 0;  // pos in words
  for (auto [first, last] : Spans(words, 2, changed)) {
    while (2 * (first - pos) > 255) {  // too far for one skip byte: resend a word
      pos += 127;
      flicw::Put8(out, 254);
      flicw::Put8(out, 1);
      flicw::Put8(out, b[2 * pos]);
      flicw::Put8(out, b[2 * pos + 1]);
      pos++;
      packets++;
    }
    int k = first;
    while (k < last) {
      int skip = k == first ? 2 * (first - pos) : 0;
      int run = RunAt(b, 2 * k, 2 * last, 2, 127);
      if (run >= 2) {
        flicw::Put8(out, uint8_t(skip));
        flicw::Put8(out, uint8_t(-run));
        flicw::Put8(out, b[2 * k]);
        flicw::Put8(out, b[2 * k + 1]);
        k += run;
      } else {
        int start = k;
        while (k < last && k - start < 127 && RunAt(b, 2 * k, 2 * last, 2, 2) < 2) k++;
        if (k == start) k++;
        flicw::Put8(out, uint8_t(skip));
        flicw::Put8(out, uint8_t(k - start));
        out.insert(out.end(), b + 2 * start, b + 2 * k);
      }
      packets++;
    }
    pos = last;
  }
  return packets;
}

}  // namespace

flicw::Chunk DeltaChunk(const Canvas& prev, const Canvas& cur, bool fli) {
  const int w = cur.width, h = cur.height;
  auto line = [&](const Canvas& c, int y) { return &c.px[size_t(y) * size_t(w)]; };
  auto same = [&](int y) { return std::equal(line(prev, y), line(prev, y) + w, line(cur, y)); };
  Bytes p;
  if (fli) {
    int first = 0, last = h;
    while (first < h && same(first)) first++;
    while (last > first && same(last - 1)) last--;
    flicw::Put16(p, uint16_t(first < h ? first : 0));
    flicw::Put16(p, uint16_t(last - first));
    for (int y = first; y < last; y++) {
      Bytes body;
      int n = LinePacketsLC(line(prev, y), line(cur, y), w, body);
      flicw::Put8(p, uint8_t(n));
      flicw::PutBytes(p, body);
    }
    return flicw::MakeChunk(12, std::move(p));
  }
  Bytes body;
  int records = 0, skipped = 0;
  for (int y = 0; y < h; y++) {
    if (same(y)) {
      skipped++;
      continue;
    }
    if (skipped) flicw::Put16(body, uint16_t(65536 - skipped));
    skipped = 0;
    Bytes packets;
    int n = LinePacketsDelta(line(prev, y), line(cur, y), w, packets);
    flicw::Put16(body, uint16_t(n));
    flicw::PutBytes(body, packets);
    records++;
  }
  flicw::Put16(p, uint16_t(records));
  flicw::PutBytes(p, body);
  return flicw::MakeChunk(7, std::move(p));
}

}  // namespace mkflics
