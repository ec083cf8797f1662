// Chunk encoders.  Runs of equal bytes (or pairs) become replicated runs
// where that is shorter than carrying them literally; unchanged stretches
// are passed over with skips.
#include "tools/flicwriter/encode.h"

#include <cstring>

namespace flicw {

namespace {

// Length of the run of equal bytes at p[i], at most `cap`.
int ByteRun(const uint8_t* p, int i, int n, int cap) {
  int r = 1;
  while (i + r < n && r < cap && p[i + r] == p[i]) ++r;
  return r;
}

bool SamePair(const uint8_t* p, int a, int b) { return p[2 * a] == p[2 * b] && p[2 * a + 1] == p[2 * b + 1]; }

int PairRun(const uint8_t* p, int i, int n, int cap) {
  int r = 1;
  while (i + r < n && r < cap && SamePair(p, i, i + r)) ++r;
  return r;
}

// ---- byte-run line: size > 0 replicates one byte, size < 0 is literal.
int BrunLine(Bytes& out, const uint8_t* src, int n) {
  int packets = 0;
  int i = 0;
  while (i < n) {
    const int r = ByteRun(src, i, n, 127);
    if (r >= 2) {
      Put8(out, uint8_t(r));
      Put8(out, src[i]);
      i += r;
    } else {
      int j = i;
      while (j < n && j - i < 128 && (j == i || ByteRun(src, j, n, 3) < 3)) ++j;
      Put8(out, uint8_t(-(j - i)));
      out.insert(out.end(), src + i, src + j);
      i = j;
    }
    ++packets;
  }
  return packets;
}

// ---- line-compressed packets over [i, j) of `next`: size > 0 literal,
// size < 0 replicated.  The first packet carries `skip`.
int LcSpan(Bytes& out, const uint8_t* next, int i, int j, int skip) {
  int packets = 0;
  while (i < j) {
    Put8(out, uint8_t(skip));
    skip = 0;
    const int r = ByteRun(next, i, j, 128);
    if (r >= 3) {
      Put8(out, uint8_t(-r));
      Put8(out, next[i]);
      i += r;
    } else {
      int k = i;
      while (k < j && k - i < 127 && (k == i || ByteRun(next, k, j, 3) < 3)) ++k;
      Put8(out, uint8_t(k - i));
      out.insert(out.end(), next + i, next + k);
      i = k;
    }
    ++packets;
  }
  return packets;
}

// Changed spans of a line, with short unchanged gaps (at most `merge`
// units) carried inside the span rather than skipped.  `differs(u)` tells
// whether unit u changed.  Calls emit(start, end, skip-in-units).
template <class Differs, class Emit>
void Spans(int n, int merge, int maxSkip, Differs differs, Emit emit) {
  int x = 0;
  int i = 0;
  while (true) {
    while (i < n && !differs(i)) ++i;
    if (i >= n) break;
    int j = i + 1;
    while (true) {
      while (j < n && differs(j)) ++j;
      int g = j;
      while (g < n && !differs(g)) ++g;
      if (g < n && g - j <= merge) {
        j = g;
        continue;
      }
      break;
    }
    // A skip too long for its byte starts the span earlier; those units
    // are unchanged, so carrying them is harmless.
    const int start = i - x > maxSkip ? x + maxSkip : i;
    emit(start, j, start - x);
    x = j;
    i = j;
  }
}

void PutWord(Bytes& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}

}  // namespace

Bytes EncodeBrun(const uint8_t* pic, int lines, int width) {
  Bytes out;
  for (int y = 0; y < lines; ++y) {
    const uint8_t* src = pic + size_t(y) * width;
    const size_t at = out.size();
    Put8(out, 0);
    const int packets = BrunLine(out, src, width);
    out[at] = uint8_t(packets);
  }
  return out;
}

Bytes EncodeLC(const uint8_t* prev, const uint8_t* next, int lines, int width) {
  auto lineChanged = [&](int y) {
    return std::memcmp(prev + size_t(y) * width, next + size_t(y) * width, size_t(width)) != 0;
  };
  int first = 0;
  while (first < lines && !lineChanged(first)) ++first;
  Bytes out;
  if (first == lines) {
    Put16(out, 0);
    Put16(out, 0);
    return out;
  }
  int last = lines - 1;
  while (!lineChanged(last)) --last;
  Put16(out, uint16_t(first));
  Put16(out, uint16_t(last - first + 1));
  for (int y = first; y <= last; ++y) {
    const uint8_t* p = prev + size_t(y) * width;
    const uint8_t* q = next + size_t(y) * width;
    const size_t at = out.size();
    Put8(out, 0);
    int packets = 0;
    Spans(
        width, 2, 255, [&](int u) { return p[u] != q[u]; },
        [&](int s, int e, int skip) { packets += LcSpan(out, q, s, e, skip); });
    if (packets > 255) {
      // A wide line of many changes: its bytes from its first change to its
      // last as literal runs, in few packets (the count is a byte); a skip
      // longer than a byte takes packets of size 0, pure skips.
      out.resize(at + 1);
      packets = 0;
      int first = 0, last = width - 1;
      while (p[first] == q[first]) ++first;
      while (p[last] == q[last]) --last;
      int x = 0;
      for (; first - x > 255; x += 255, ++packets) {
        Put8(out, 255);
        Put8(out, 0);
      }
      for (int i = first; i <= last; ++packets) {
        const int n = last + 1 - i < 127 ? last + 1 - i : 127;
        Put8(out, uint8_t(i - x));
        Put8(out, uint8_t(n));
        out.insert(out.end(), q + i, q + i + n);
        i += n;
        x = i;
      }
    }
    out[at] = uint8_t(packets);
  }
  return out;
}

Bytes EncodeDelta(const uint8_t* prev, const uint8_t* next, int lines, int width) {
  const int kPairs = width / 2;
  Bytes out;
  Put16(out, 0);
  uint16_t records = 0;
  int pending = 0;  // unchanged lines not yet skipped
  for (int y = 0; y < lines; ++y) {
    const uint8_t* p = prev + size_t(y) * width;
    const uint8_t* q = next + size_t(y) * width;
    if (std::memcmp(p, q, size_t(width)) == 0) {
      ++pending;
      continue;
    }
    while (pending > 0) {
      const int n = pending > 16384 ? 16384 : pending;
      Put16(out, uint16_t(-n));
      pending -= n;
    }
    // An odd line's last pixel has an opcode of its own, before the line's
    // record.
    if ((width & 1) && p[width - 1] != q[width - 1]) Put16(out, uint16_t(0x8000 | q[width - 1]));
    const size_t at = out.size();
    Put16(out, 0);
    uint16_t packets = 0;
    auto differs = [&](int u) { return p[2 * u] != q[2 * u] || p[2 * u + 1] != q[2 * u + 1]; };
    Spans(kPairs, 1, 127, differs, [&](int s, int e, int skip) {
      int i = s;
      int skipBytes = 2 * skip;
      while (i < e) {
        Put8(out, uint8_t(skipBytes));
        skipBytes = 0;
        const int r = PairRun(q, i, e, 128);
        if (r >= 2) {
          Put8(out, uint8_t(-r));
          Put8(out, q[2 * i]);
          Put8(out, q[2 * i + 1]);
          i += r;
        } else {
          int k = i;
          while (k < e && k - i < 127 && (k == i || PairRun(q, k, e, 3) < 3)) ++k;
          Put8(out, uint8_t(k - i));
          out.insert(out.end(), q + 2 * i, q + 2 * k);
          i = k;
        }
        ++packets;
      }
    });
    PutWord(out, at, packets);
    ++records;
  }
  PutWord(out, 0, records);
  return out;
}

Bytes EncodeCopy(const uint8_t* pic, int lines, int width) { return Bytes(pic, pic + size_t(lines) * width); }

Bytes EncodeColorMap(const uint8_t* pal, const uint8_t* prev) {
  Bytes out;
  Put16(out, 0);
  uint16_t packets = 0;
  int cur = 0;  // the entry the next skip counts from
  int i = 0;
  while (i < 256) {
    if (prev && std::memcmp(pal + 3 * i, prev + 3 * i, 3) == 0) {
      ++i;
      continue;
    }
    int j = i + 1;
    while (j < 256 && !(prev && std::memcmp(pal + 3 * j, prev + 3 * j, 3) == 0)) ++j;
    Put8(out, uint8_t(i - cur));
    Put8(out, uint8_t(j - i));  // 256 colours are written as 0
    out.insert(out.end(), pal + 3 * i, pal + 3 * j);
    ++packets;
    cur = j;
    i = j;
  }
  PutWord(out, 0, packets);
  return out;
}

Chunk BrunChunk(const uint8_t* pic, int lines, int width) {
  return MakeChunk(kChunkBrun, EncodeBrun(pic, lines, width));
}
Chunk LCChunk(const uint8_t* prev, const uint8_t* next, int lines, int width) {
  return MakeChunk(kChunkLc, EncodeLC(prev, next, lines, width));
}
Chunk DeltaChunk(const uint8_t* prev, const uint8_t* next, int lines, int width) {
  return MakeChunk(kChunkDelta, EncodeDelta(prev, next, lines, width));
}
Chunk CopyChunk(const uint8_t* pic, int lines, int width) {
  return MakeChunk(kChunkCopy, EncodeCopy(pic, lines, width));
}
Chunk Color256Chunk(const uint8_t* pal, const uint8_t* prev) {
  return MakeChunk(kChunkColor256, EncodeColorMap(pal, prev));
}
Chunk Color64Chunk(const uint8_t* pal, const uint8_t* prev) {
  return MakeChunk(kChunkColor64, EncodeColorMap(pal, prev));
}

}  // namespace flicw
