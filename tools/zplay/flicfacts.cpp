// zplay's own look at a FLIC file.  It follows what the player does with
// the bytes (frames one after the other from offset 128, a frame's data its
// length less 16 in 16 bits, a chunk's payload its length less 6 in 16 bits)
// so that what it reports is what playback will meet.
#include "tools/zplay/flicfacts.h"

#include "flic/walk.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zplay {
namespace {

constexpr uint16_t kFli = 0xAF11, kFlc = 0xAF12, kFrame = 0xF1FA, kPrefixFrame = 0x00A1,
                   kPrefixChunk = 0xF100;
constexpr int32_t kMaxFrame = 65520;  // the largest block the player's heap hands out

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Joined as unsigned so that the shift into the top bit is well defined; a value with that bit set
// comes out negative.
int32_t Le32(const uint8_t* p) { return int32_t(uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16); }

// Loops because pread may return fewer bytes than asked. The end of the file and a read error both
// give false, and `buf` may then be partly filled.
bool ReadAt(int fd, uint64_t at, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, off_t(at));
    if (got <= 0) return false;
    p += got;
    at += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

// The same types that ChunkName has words for; a type added here needs its name there, or the
// report shows only its number.
bool Known(uint16_t type) {
  switch (type) {
    case 4:
    case 7:
    case 11:
    case 12:
    case 13:
    case 15:
    case 16:
    case 18:
      return true;
    default:
      return false;
  }
}

std::string Hex(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04Xh", v);
  return b;
}

// The delay in milliseconds the player waits per chunk: .fli speeds are in
// 1/70 s and count 14 ms each (32-bit arithmetic); a negative delay is none.
int64_t DelayMs(const FlicFacts& f, uint16_t speed) {
  // A .fli speed of 5 gives 70 ms. The product is taken unsigned so that it wraps instead of
  // overflowing: 160000000 x 14 passes the signed range, turns negative and so counts as no delay.
  int32_t d = speed != 0 ? int32_t(speed) : f.speed;
  if (f.magic == kFli) d = int32_t(uint32_t(d) * 14u);
  return d < 0 ? 0 : d;
}

std::string Seconds(double ms) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f s", ms / 1000.0);
  return b;
}

}  // namespace

bool Showable(const FlicFacts& f) {
  // Asks for whole frames in `walk`, not for `loadable`, and leaves the verdict aside, so a file
  // the system refuses can still be shown.
  return f.header && (f.magic == kFli || f.magic == kFlc) && flic::EightBit(f.head) &&
         !f.walk.frames.empty() && f.width > 0 && f.height > 0;
}

std::string ChunkName(uint16_t type) {
  switch (type) {
    case 4:
      return "colour map, 256 levels (4)";
    case 7:
      return "word delta (7)";
    case 11:
      return "colour map, 64 levels (11)";
    case 12:
      return "line-compressed (12)";
    case 13:
      return "black (13)";
    case 15:
      return "byte run (15)";
    case 16:
      return "uncompressed (16)";
    case 18:
      return "miniature (18)";
    default:
      return "type " + std::to_string(type);
  }
}

namespace {

// The frames one after the other from offset 128, as the player loads them.
void WalkAsLoaded(FlicFacts& f, flic::Source& bytes) {
  uint64_t at = 128;
  for (uint32_t n = 1; n <= f.frames; ++n) {
    // Set before the checks, so that an early return leaves `frame` and `at` on the frame that
    // stopped the walk.
    f.frame = n;
    f.at = at;
    const uint8_t* fh = bytes.At(at, 16);
    if (!fh) {
      f.stop = FlicFacts::Stop::Short;
      return;
    }
    f.frameLength = Le32(fh);
    f.frameMagic = Le16(fh + 4);
    const uint16_t chunks = Le16(fh + 6);
    if (f.frameMagic != kFrame && f.frameMagic != kPrefixFrame) {
      f.stop = FlicFacts::Stop::Magic;
      return;
    }
    // The compare is signed, so a negative length passes here and is cut to 16 bits below.
    if (f.frameLength > kMaxFrame) {
      f.stop = FlicFacts::Stop::TooLong;
      return;
    }
    // A length of 100 gives 84 bytes of data; one of 10 wraps to 65530, which must then be there
    // in the file for the frame to load.
    const uint16_t size = uint16_t(uint32_t(f.frameLength) - 16);
    const uint8_t* data = bytes.At(at + 16, size);
    if (!data) {
      f.stop = FlicFacts::Stop::Short;
      return;
    }
    // Counted once all the frame's data is at hand. `chunks` is what the frame header claims, even
    // where the loop below finds room for fewer.
    ++f.loadable;
    f.chunks += chunks;
    if (chunks == 0) ++f.emptyFrames;
    size_t off = 0;
    for (uint32_t c = 0; c < chunks; ++c) {
      // Guards the six header bytes read below. `off` can already lie past `size`, since a chunk's
      // length is not held against the frame's end until the next header is due. Only the first
      // such frame is kept, and the walk goes on with the next frame.
      if (off + 6 > size) {
        if (f.shortFrame == 0) f.shortFrame = n;
        break;
      }
      const uint16_t type = Le16(&data[off + 4]);
      ++f.kinds[type];
      if (c == 0 && (type == 4 || type == 11)) ++f.colourFirst;
      if (!Known(type) && f.badTypeFrame == 0) {
        f.badTypeFrame = n;
        f.badType = type;
      }
      // The step is at least 6, so the loop moves on whatever the length says. A length of 26
      // steps 26 bytes; one of 4 wraps to a payload of 65534 and steps 65540, past the end of any
      // frame, so a further chunk ends the loop.
      off += 6 + uint16_t(uint32_t(Le32(&data[off])) - 6);
    }
    // Steps by the wrapped 16-bit size, not by `frameLength`, so the next frame is looked for
    // where the player would look.
    at += 16 + size;
  }
  // Reached when every frame the header names has loaded, or when it names none; frame 0 then
  // means no frame stopped the walk.
  f.stop = FlicFacts::Stop::None;
  f.frame = 0;
}

}  // namespace

FlicFacts Examine(int fd) {
  FlicFacts f;
  off_t end = lseek(fd, 0, SEEK_END);
  // A failed seek counts as size 0.
  f.fileSize = end > 0 ? uint64_t(end) : 0;
  uint8_t head[128];
  if (!ReadAt(fd, 0, head, sizeof head)) {
    f.verdict.code = 2;
    f.verdict.why = "it ends inside its 128-byte header";
    // Shorter than the size it had a moment ago.
    f.changed = f.fileSize >= sizeof head;
    return f;
  }
  f.header = true;
  f.magic = Le16(head + 4);
  f.frames = Le16(head + 6);
  f.width = Le16(head + 8);
  f.height = Le16(head + 10);
  f.speed = Le32(head + 16);
  // With another magic the walks are skipped and their fields keep their defaults; Explain then
  // needs only `magic` to give the reason.
  if (f.magic != kFli && f.magic != kFlc) return f;

  flic::FileSource bytes(fd);
  // The order matters: the walk needs the decoded header and the census needs the walk. Changed()
  // is asked last, after all the reading through `bytes` is done.
  f.head = flic::DecodeHeader(head);
  f.walk = flic::WalkFrames(bytes, f.head);
  f.census = flic::CountChunks(bytes, f.walk);
  f.verdict = flic::SystemVerdict(bytes, f.head);
  WalkAsLoaded(f, bytes);
  f.changed = bytes.Changed();
  return f;
}

std::string Explain(uint8_t code, const FlicFacts& f, bool playing) {
  // The code picks the case and the facts must bear it out; where they do not, the break leads to
  // the empty string and the library's own message stands alone. `playing` parts what stops
  // loading from what stops a pass.
  switch (code) {
    case 1:
      if (!f.header) break;
      if (f.magic != kFli && f.magic != kFlc)
        return "not a flicfile: its header's magic is " + Hex(f.magic) +
               ", where a .fli has AF11h and a .flc AF12h";
      if (f.stop == FlicFacts::Stop::Magic) {
        // Only at frame 1 is the offset sure to be 128, as the message says.
        if (f.frame == 1 && f.frameMagic == kPrefixChunk)
          return "not a flicfile: offset 128 holds a prefix chunk (F100h), which this player does not read";
        return "not a flicfile: frame " + std::to_string(f.frame) + " (offset " + std::to_string(f.at) +
               ") has the magic " + Hex(f.frameMagic) + ", not F1FAh";
      }
      break;
    case 2:
      // Comes first because the other facts of a file cut meanwhile may not match what was loaded.
      if (f.changed) return "error reading flicfile: it changed while it was read";
      if (!f.header)
        return "error reading flicfile: it is " + std::to_string(f.fileSize) +
               " bytes, less than its 128-byte header";
      if (f.stop == FlicFacts::Stop::Short)
        return "error reading flicfile: it ends (at " + std::to_string(f.fileSize) + " bytes) inside frame " +
               std::to_string(f.frame) + " of the " + std::to_string(f.frames) + " its header names";
      break;
    case 3:
      return "wrong resolution: the file is " + std::to_string(f.width) + "x" + std::to_string(f.height) +
             "; this player shows 320x200 and 320x400";
    case 4:
      if (!playing && f.stop == FlicFacts::Stop::TooLong)
        return "invalid file: frame " + std::to_string(f.frame) + " is " + std::to_string(f.frameLength) +
               " bytes long, more than the 65520 this player takes";
      if (playing && f.badTypeFrame != 0)
        return "invalid file: frame " + std::to_string(f.badTypeFrame) + " holds a chunk of type " +
               std::to_string(f.badType) + ", which this player does not read";
      break;
    case 8:
      if (playing && f.shortFrame != 0)
        return "fatal error: frame " + std::to_string(f.shortFrame) +
               " names more chunks than its data holds";
      break;
    default:
      break;
  }
  return "";
}

namespace {
// "1 frame", "2 frames", "0 frames".
std::string Count(uint64_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}
}  // namespace

std::string Report(const FlicFacts& f, uint16_t speed) {
  std::string r;
  auto line = [&r](const std::string& k, const std::string& v) {
    // Values start at column 22; a longer key still gets one space.
    r += k + std::string(k.size() < 22 ? 22 - k.size() : 1, ' ') + v + "\n";
  };
  const bool fli = f.magic == kFli;
  line("magic", Hex(f.magic) + (fli ? " (.fli: speed in 1/70 s)" : " (.flc: speed in ms)"));
  line("frames", std::to_string(f.frames));
  line("size", std::to_string(f.width) + "x" + std::to_string(f.height));
  if (f.header && (f.magic == kFli || f.magic == kFlc)) {
    std::string shape = flic::ShapeWords(f.head);
    // Drops the opening words that fit a sentence, so that the value reads well alone in its row.
    if (shape.rfind("with ", 0) == 0) shape = shape.substr(5);
    if (shape.rfind("in the ", 0) == 0) shape = shape.substr(7);
    line("pixels", shape);
    if (!flic::EightBit(f.head))
      line("depth", std::to_string(f.head.depth) + " bits (not played: 8 bits only)");
    std::string whole = std::to_string(f.walk.frames.size());
    if (const std::string end = flic::EndLine(f.walk, f.head); !end.empty()) whole += "; " + end;
    line("whole frames", whole);
    std::string first = f.walk.first ? "at byte " + std::to_string(f.walk.first) : std::string("none");
    if (f.walk.prefix) first += ", after a prefix chunk (F100h)";
    // The prefix chunk, already named, accounts for one of `before`; with it, the count is added
    // only from two up.
    if (f.walk.before > (f.walk.prefix ? 1u : 0u))
      first += ", " + Count(f.walk.before, "chunk") + " stepped over before it";
    line("frame 1", first);
    line("prefix chunk", f.walk.prefix ? "yes" : "no");
    if (f.walk.otherMagic) line("frames of F5FAh", std::to_string(f.walk.otherMagic));
    if (f.walk.between)
      line("other chunks", Count(f.walk.between, "chunk") + " between frames, stepped over");
    std::string all;
    for (const auto& [type, n] : f.census.kinds)
      all += (all.empty() ? "" : ", ") + ChunkName(type) + " x " + std::to_string(n);
    line("chunks, every frame", std::to_string(f.census.chunks) + (all.empty() ? "" : ": " + all));
    line("system", f.verdict.why.empty() ? std::string("plays it") : "does not play it: " + f.verdict.why);
  }
  // `given` is the speed as stated, for show; `delay` is what is waited for it.
  const int32_t given = speed != 0 ? int32_t(speed) : f.speed;
  const int64_t delay = DelayMs(f, speed);
  std::string sp = std::to_string(given) + (fli ? " (1/70 s)" : " ms");
  if (fli) sp += ", waited as " + std::to_string(delay) + " ms (14 ms per 1/70 s)";
  if (speed != 0) sp += ", from --speed";
  line("speed", sp);
  const bool plays = f.verdict.why.empty();
  std::string kinds;
  for (const auto& [type, n] : f.kinds)
    kinds += (kinds.empty() ? "" : ", ") + ChunkName(type) + " x " + std::to_string(n);
  line("chunks", std::to_string(f.chunks) + (kinds.empty() ? "" : ": " + kinds));
  line("empty frames", std::to_string(f.emptyFrames));
  line("colour map first", Count(f.colourFirst, "frame"));
  // The walk every file is played by where the system refuses it.
  const uint64_t chunks = plays ? f.chunks : f.census.chunks;
  // Must come from the same walk as `chunks` above, or the two pass lengths would describe
  // different playbacks.
  const uint64_t frames = plays ? f.loadable : f.walk.frames.size();
  // --timing system: one delay per chunk and one at the end of the pass; an
  // empty frame takes none.
  const double pass = double(chunks + 1) * double(delay);
  // Ten chunks at 70 ms make 11 x 70 = 770 ms, shown as 0.770 s.
  line("one pass",
       Seconds(pass) + " = (" + Count(chunks, "chunk") + " + 1) x " + std::to_string(delay) + " ms");
  // --timing frames: one delay per frame (the first frame's is the end of
  // the pass before), an empty frame's too; with no frame, the end's alone.
  const uint64_t waits = frames > 0 ? frames : 1;
  line("one pass, frames", Seconds(double(waits) * double(delay)) + " = " +
                               (frames > 0 ? Count(waits, "frame") : std::string("1 wait")) + " x " +
                               std::to_string(delay) + " ms");
  // Uses the true 1/70 s, not the 14 ms the player counts: 100 frames at speed 5 give 7.143 s
  // here, against 7.000 s at 70 ms a frame. A negative speed is shown as zero time.
  const double asked = double(f.frames) * (fli ? double(given) * 1000.0 / 70.0 : double(given));
  line("frames x speed", Seconds(given < 0 ? 0 : asked) + " = " + std::to_string(f.frames) + " x " +
                             std::to_string(given) + (fli ? "/70 s" : " ms"));
  return r;
}

}  // namespace zplay
