// The facts of a FLIC file, from one look: the header through the bounded
// reader, the walk of every FLIC and the system's load (flic/walk.h), each
// over the file read by position.
#include "flic/facts.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace flic {
namespace {

using namespace Brenmoor;  // what a FLIC is: engine/flicfile.h

// Four upper-case digits at least, so 0xAF11 gives "AF11h". A 16-bit value needs 6 bytes with its
// "h" and the closing zero, so 8 are enough.
std::string Hex(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04Xh", v);
  return b;
}

// PassMs and Report both take the wait from here, so the delay that is printed and the pass times
// worked out from it agree.
int64_t DelayMs(const Facts& f, uint16_t speed) noexcept { return WaitedMs(f.magic, f.speed, speed); }

std::string Seconds(double ms) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f s", ms / 1000.0);
  return b;
}

// The chunks and frames one pass plays: the system's load for a file it
// plays, the walk's whole frames for one it refuses.
const Census& Played(const Facts& f) noexcept { return f.SystemPlays() ? f.load.census : f.census; }
// Has to choose by the same test as Played: PassMs and Report set these frames beside that
// census's chunks, and mixing the load with the walk would describe two different passes.
uint64_t PlayedFrames(const Facts& f) noexcept {
  return f.SystemPlays() ? f.load.loaded : f.walk.frames.size();
}

}  // namespace

// Asks less than SystemPlays: one whole frame found by the walk is enough, so a file the system's
// load refuses can still pass.
bool Showable(const Facts& f) {
  return f.header && (f.magic == kFliMagic || f.magic == kFlcMagic) && EightBit(f.head) &&
         !f.walk.frames.empty() && f.width > 0 && f.height > 0;
}

// The number in brackets is the chunk's type in decimal. A type without a case is still named, as
// "type 99", so Report can list whatever the census counted.
std::string ChunkName(uint16_t type) {
  switch (type) {
    case FLI_256:
      return "colour map, 256 levels (4)";
    case FLI_DELTA:
      return "word delta (7)";
    case FLI_Color:
      return "colour map, 64 levels (11)";
    case FLI_LC:
      return "line-compressed (12)";
    case FLI_BLACK:
      return "black (13)";
    case FLI_BRUN:
      return "byte run (15)";
    case FLI_COPY:
      return "uncompressed (16)";
    case FLI_MINI:
      return "miniature (18)";
    default:
      return "type " + std::to_string(type);
  }
}

// Fills the facts in stages and returns early when a stage has nothing to work on. A short file
// leaves `header` false, and an unknown magic leaves walk, census and load at their defaults, so
// readers of Facts check those two first.
Facts Examine(int fd) {
  Facts f;
  FileSource bytes(fd);
  f.fileSize = bytes.Size();
  const uint8_t* raw = bytes.At(0, kFliHeadSize);
  if (!raw) {
    // The same code that Explain words as an error reading the flicfile.
    f.load.verdict.code = 2;
    f.load.verdict.why = "it ends inside its 128-byte header";
    // Shorter than the size it had a moment ago.
    f.changed = bytes.Changed();
    return f;
  }
  f.header = true;
  f.head = DecodeHeader(raw);
  f.magic = f.head.magic;
  f.frames = f.head.frames;
  f.width = f.head.width;
  f.height = f.head.height;
  f.speed = f.head.speed;
  if (f.magic != kFliMagic && f.magic != kFlcMagic) return f;
  // The walk comes first because the chunk count takes its result. The system's load starts again
  // from the header, so its frames may differ from the walk's.
  f.walk = WalkFrames(bytes, f.head);
  f.census = CountChunks(bytes, f.walk);
  f.load = LoadAsSystem(bytes, f.head);
  // Asked after the three readings, so that it speaks for them too and not just for the header.
  f.changed = bytes.Changed();
  return f;
}

// Turns a code into a sentence only where the facts bear it out; otherwise the case breaks out and
// the result is empty. `playing` separates faults of the load from those met during play: code 4
// is an overlong frame before playing, an unread chunk type while playing.
std::string Explain(uint8_t code, const Facts& f, bool playing) {
  switch (code) {
    case 1:
      if (!f.header) break;
      if (f.magic != kFliMagic && f.magic != kFlcMagic)
        return "not a flicfile: its header's magic is " + Hex(f.magic) +
               ", where a .fli has AF11h and a .flc AF12h";
      if (f.load.stop == SystemLoad::Stop::Magic) {
        // Frame 1 is expected straight after the 128-byte header, hence the fixed offset in this
        // message.
        if (f.load.frame == 1 && f.load.frameMagic == kPrefixChunk)
          return "not a flicfile: offset 128 holds a prefix chunk (F100h), which this player does not read";
        return "not a flicfile: frame " + std::to_string(f.load.frame) + " (offset " +
               std::to_string(f.load.at) + ") has the magic " + Hex(f.load.frameMagic) + ", not F1FAh";
      }
      break;
    case 2:
      // Tested before the other reasons, since sizes and frame numbers gathered from a file that
      // changed may not belong together.
      if (f.changed) return "error reading flicfile: it changed while it was read";
      if (!f.header)
        return "error reading flicfile: it is " + std::to_string(f.fileSize) +
               " bytes, less than its 128-byte header";
      if (f.load.stop == SystemLoad::Stop::Short)
        return "error reading flicfile: it ends (at " + std::to_string(f.fileSize) + " bytes) inside frame " +
               std::to_string(f.load.frame) + " of the " + std::to_string(f.frames) + " its header names";
      break;
    case 3:
      return "wrong resolution: the file is " + std::to_string(f.width) + "x" + std::to_string(f.height) +
             "; this player shows 320x200 and 320x400";
    case 4:
      if (!playing && f.load.stop == SystemLoad::Stop::TooLong)
        return "invalid file: frame " + std::to_string(f.load.frame) + " is " +
               std::to_string(f.load.frameLength) + " bytes long, more than the 65520 this player takes";
      // Frames are numbered from 1 here, so 0 means that no such frame was met.
      if (playing && f.load.badTypeFrame != 0)
        return "invalid file: frame " + std::to_string(f.load.badTypeFrame) + " holds a chunk of type " +
               std::to_string(f.load.badType) + ", which this player does not read";
      break;
    case 8:
      if (playing && f.load.shortFrame != 0)
        return "fatal error: frame " + std::to_string(f.load.shortFrame) +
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

// With 10 frames, 30 chunks and a delay of 70 ms, a pass is 31 x 70 = 2170 ms by the system's
// timing and 10 x 70 = 700 ms by frames.
uint64_t PassMs(const Facts& f, uint16_t speed, bool byFrames) noexcept {
  // The system's timing: one wait per chunk and one at the end of the pass
  // (an empty frame takes none).  By frames: one per frame (the first
  // frame's is the end of the pass before), an empty frame's too; with no
  // frame, the end's alone.
  const uint64_t frames = PlayedFrames(f);
  const uint64_t waits = byFrames ? std::max<uint64_t>(frames, 1) : Played(f).chunks + 1;
  return waits * uint64_t(DelayMs(f, speed));
}

std::string Report(const Facts& f, uint16_t speed) {
  std::string r;
  auto line = [&r](const std::string& k, const std::string& v) {
    // Pads the label to 22 columns; a longer one still gets one space before its value.
    r += k + std::string(k.size() < 22 ? 22 - k.size() : 1, ' ') + v + "\n";
  };
  const bool fli = f.magic == kFliMagic;
  line("magic", Hex(f.magic) + (fli ? " (.fli: speed in 1/70 s)" : " (.flc: speed in ms)"));
  line("frames", std::to_string(f.frames));
  line("size", std::to_string(f.width) + "x" + std::to_string(f.height));
  if (f.header && (f.magic == kFliMagic || f.magic == kFlcMagic)) {
    std::string shape = ShapeWords(f.head);
    // ShapeWords gives a phrase meant for a sentence; its leading words are cut so that it reads
    // as a value after the label. The 5 and 7 are the lengths of the prefixes tested.
    if (shape.rfind("with ", 0) == 0) shape = shape.substr(5);
    if (shape.rfind("in the ", 0) == 0) shape = shape.substr(7);
    line("pixels", shape);
    if (!EightBit(f.head)) line("depth", std::to_string(f.head.depth) + " bits (not played: 8 bits only)");
    std::string whole = std::to_string(f.walk.frames.size());
    if (const std::string end = EndLine(f.walk, f.head); !end.empty()) whole += "; " + end;
    line("whole frames", whole);
    std::string first = f.walk.first ? "at byte " + std::to_string(f.walk.first) : std::string("none");
    if (f.walk.prefix) first += ", after a prefix chunk (F100h)";
    // A prefix chunk was named just above, so the threshold rises by one: a count of 1 adds
    // nothing with a prefix, and "1 chunk stepped over before it" without.
    if (f.walk.before > (f.walk.prefix ? 1u : 0u))
      first += ", " + Count(f.walk.before, "chunk") + " stepped over before it";
    line("frame 1", first);
    line("prefix chunk", f.walk.prefix ? "yes" : "no");
    if (f.walk.otherMagic) line("frames of F5FAh", std::to_string(f.walk.otherMagic));
    if (f.walk.between)
      line("other chunks", Count(f.walk.between, "chunk") + " between frames, stepped over");
    line("system", f.SystemPlays() ? std::string("plays it") : "does not play it: " + f.load.verdict.why);
  }
  // Signed and wider than the argument, because the header's own speed can be negative; the last
  // line of the report allows for that.
  const int32_t given = speed != 0 ? int32_t(speed) : f.speed;
  const int64_t delay = DelayMs(f, speed);
  std::string sp = std::to_string(given) + (fli ? " (1/70 s)" : " ms");
  if (fli) sp += ", waited as " + std::to_string(delay) + " ms (14 ms per 1/70 s)";
  if (speed != 0) sp += ", from --speed";
  line("speed", sp);
  // What one pass plays: the system's load, or the walk where the system
  // refuses the file.
  const Census& played = Played(f);
  std::string kinds;
  for (const auto& [type, n] : played.kinds)
    kinds += (kinds.empty() ? "" : ", ") + ChunkName(type) + " x " + std::to_string(n);
  line("chunks", std::to_string(played.chunks) + (kinds.empty() ? "" : ": " + kinds));
  line("empty frames", std::to_string(played.emptyFrames));
  line("colour map first", Count(played.colourFirst, "frame"));
  // Spells out the sum PassMs makes, the 1 being the wait at the end of the pass.
  line("one pass", Seconds(double(PassMs(f, speed, false))) + " = (" + Count(played.chunks, "chunk") +
                       " + 1) x " + std::to_string(delay) + " ms");
  const uint64_t frames = PlayedFrames(f);
  // With no frame PassMs still counts one wait, so the text says "1 wait" to match the product.
  line("one pass, frames", Seconds(double(PassMs(f, speed, true))) + " = " +
                               (frames > 0 ? Count(frames, "frame") : std::string("1 wait")) + " x " +
                               std::to_string(delay) + " ms");
  // What the header asks for, in true seventieths and not the 14 ms waited: 100 frames at speed 5
  // in a .fli are 7142.857 ms, shown as 7.143 s, where waits of 70 ms make 7 s.
  const double asked = double(f.frames) * (fli ? double(given) * 1000.0 / 70.0 : double(given));
  line("frames x speed", Seconds(given < 0 ? 0 : asked) + " = " + std::to_string(f.frames) + " x " +
                             std::to_string(given) + (fli ? "/70 s" : " ms"));
  return r;
}

}  // namespace flic
