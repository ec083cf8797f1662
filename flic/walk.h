// Where a FLIC file's frames are and what they hold, and whether the system
// itself would play it (its magics, heads and chunk types:
// engine/flicfile.h).  The file's facts (flic/facts.h), the library's
// player of the files the system refuses and the fuzzer all read a file
// through here.
//
// The walk is the one other players make: frame 1 where the FLC header's
// frame-1 offset says (else at byte 128), any chunk before it or between two
// frames that is no frame (a prefix chunk F100h, a tool's own) stepped over
// by its length, frames of magic F1FAh and F5FAh alike, and only whole
// frames taken: a file cut off inside a frame, or one whose header counts
// more frames than it holds, ends at the last whole frame.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/flicfile.h"
#include "platform/rtl/reader.h"

namespace flic {

// The magics, the heads' sizes and the chunk types: engine/flicfile.h.

// The bytes of a file, as the walk asks for them: n bytes at `at`, or
// nullptr where the file ends first.  A pointer stays valid until the next
// call.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t Size() const = 0;
  virtual const uint8_t* At(uint64_t at, size_t n) = 0;
};

// Bytes in memory.
class MemorySource : public Source {
 public:
  MemorySource(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}
  uint64_t Size() const override { return size_; }
  const uint8_t* At(uint64_t at, size_t n) override {
    if (at > size_ || n > size_ - at) return nullptr;
    return bytes_ + at;
  }

 private:
  const uint8_t* bytes_;
  uint64_t size_;
};

// A file open on `fd`, read by position (its offset does not move), a MiB
// at a time as the walk goes: only that window counts as the process's
// memory.  Read, not mapped: a file cut short while it is walked is a short
// read here (Changed), where a mapping would fault with SIGBUS on the pages
// past its new end.
class FileSource : public Source {
 public:
  explicit FileSource(int fd);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  uint64_t Size() const override { return size_; }
  const uint8_t* At(uint64_t at, size_t n) override;
  // The file ended before the size it had when this source was made.
  bool Changed() const { return changed_; }

 private:
  int fd_;
  uint64_t size_ = 0;
  uint64_t from_ = 0;  // buf_ holds held_ bytes of the file from from_
  size_t held_ = 0;
  bool changed_ = false;
  std::vector<uint8_t> buf_;
};

struct Header {
  uint32_t length = 0;
  uint16_t magic = 0, frames = 0, width = 0, height = 0, depth = 0, flags = 0;
  int32_t speed = 0;
  uint16_t aspectx = 0, aspecty = 0;  // bytes 38 and 40
  uint32_t oframe1 = 0, oframe2 = 0;  // bytes 80 and 84
};
// The 128 bytes at `raw`.
Header DecodeHeader(const uint8_t raw[Brenmoor::kFliHeadSize]);

// A frame as the walk found it: its 16-byte head at `at`.
struct Frame {
  uint64_t at = 0;
  uint32_t length = 0;  // head included
  uint16_t magic = 0;
  uint16_t chunks = 0;
};

// One chunk of a frame's data.  A chunk whose length runs past its frame is
// cut at the frame's end (`cut`), and is the frame's last.
struct Chunk {
  uint32_t at = 0;      // in the frame's data (after its 16-byte head)
  uint32_t length = 0;  // as its head says, head included
  uint16_t type = 0;
  rtl::Reader payload;
  bool cut = false;
};
// The next chunk of a frame's data from `in`: false when the data ends, or
// its head is not all there, or says less than 6 bytes (nothing after it can
// be found).
bool NextChunk(rtl::Reader& in, const uint8_t* start, Chunk& out);

enum class End : uint8_t {
  Whole,  // every frame the header counts is there
  Cut,    // the file ends inside a frame (or its head)
  Short,  // the file ends after a whole frame, before the count
  Bad,    // a chunk head that no length can step over (under 6 bytes)
};

struct Walk {
  std::vector<Frame> frames;  // the whole frames, in order, at most the header's count
  uint64_t first = 0;         // where frame 1 starts (0: there is none)
  bool prefix = false;        // a prefix chunk (F100h) stands before frame 1
  uint32_t before = 0;        // chunks stepped over before frame 1
  uint32_t between = 0;       // chunks that are no frame stepped over after it
  uint32_t otherMagic = 0;    // frames of magic F5FAh
  End end = End::Whole;
  uint64_t endAt = 0;  // where the walk stopped (Cut, Short, Bad)
};
// The frames of the file whose header is `h`: as many as it counts (a count
// of 0: every frame the file holds).
Walk WalkFrames(Source& src, const Header& h);

// What zplay says of a file that does not end with its last whole frame,
// e.g. "ends inside frame 7 (at byte 41023): 6 whole frames of 10"; "" when
// it does.
std::string EndLine(const Walk& w, const Header& h);

// The depths the player shows: 8 bits (0 in older files).
bool EightBit(const Header& h);

// The pixel shape, as a width:height ratio of one pixel: the 4:3 box for the
// system's two sizes, the FLC header's aspect fields where they give one,
// else square.
struct Shape {
  uint32_t x = 1, y = 1;
};
Shape PixelShape(const Header& h);
std::string ShapeWords(const Header& h);  // "4:3 box", "square pixels", "pixels 5:6"

// Whether the system plays the file (the seven exports' rules), and why
// not: `code` is the result it would give (0: it plays), `why` the reason in
// a user's words ("640x480 is not a size the system plays (320x200,
// 320x400)").
struct Verdict {
  uint8_t code = 0;
  std::string why;
};

// A chunk census: how many chunks, of which types.
struct Census {
  uint64_t chunks = 0;
  std::map<uint16_t, uint32_t> kinds;  // type -> how many
  uint32_t cutChunks = 0;              // chunks that ran past their frame
  uint32_t emptyFrames = 0;            // frames of no chunk
  uint32_t colourFirst = 0;            // frames whose first chunk is a colour map
};

// The file as the system takes it, in its order: every frame loaded first,
// one after the other from byte 128 (a frame's data its length less 16, in
// 16 bits), then the picture's height, then the chunks as one pass meets
// them (a payload its length less 6, in 16 bits).  One walk gives what
// loads, what stops it and the verdict.
struct SystemLoad {
  uint32_t loaded = 0;  // frames that load
  Census census;        // of the loaded frames; `chunks` as their heads count them
  // Why loading stops, if it does: at frame `frame` (1-based), at byte `at`.
  enum class Stop : uint8_t { None, Short, Magic, TooLong } stop = Stop::None;
  uint32_t frame = 0;
  uint64_t at = 0;
  uint16_t frameMagic = 0;
  int32_t frameLength = 0;
  // What stops a pass among the loaded frames: a chunk type the system does
  // not read (unless the last frame loaded has the prefix magic), or chunk
  // heads that run past their frame's data.
  uint32_t badTypeFrame = 0;
  uint16_t badType = 0;
  uint32_t shortFrame = 0;
  Verdict verdict;
};
SystemLoad LoadAsSystem(Source& src, const Header& h);
inline Verdict SystemVerdict(Source& src, const Header& h) { return LoadAsSystem(src, h).verdict; }

// The line a host says of a file the system refuses and it shows anyway:
// the system's reason, how it is shown, and where the file ends when it
// ends early ("640x480 is not a size the system plays (320x200, 320x400);
// shown with square pixels").
std::string Note(const Verdict& v, const Header& h, const Walk& w);

// The chunks of the whole frames, as a player of every FLIC meets them.
Census CountChunks(Source& src, const Walk& w);

}  // namespace flic
