#include "flic/walk.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

namespace flic {
namespace {

using rtl::Le16;
using rtl::Le32;
using namespace Brenmoor;  // what a FLIC is: engine/flicfile.h

// How a read of n bytes went: all of them, the file ended first, or an error.
enum class Read { kAll, kEnded, kFailed };

Read ReadAt(int fd, uint64_t at, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const ssize_t got = pread(fd, p, n, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Read::kFailed;
    if (got == 0) return Read::kEnded;
    p += got;
    at += uint64_t(got);
    n -= size_t(got);
  }
  return Read::kAll;
}

bool IsFrame(uint16_t magic) { return magic == kFrameMagic || magic == kOtherFrameMagic; }

std::string Hex(uint16_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[size_t(i)] = digits[v & 15];
  return s + "h";
}

}  // namespace

FileSource::FileSource(int fd) : fd_(fd) {
  const off_t end = lseek(fd, 0, SEEK_END);
  size_ = end > 0 ? uint64_t(end) : 0;
}

const uint8_t* FileSource::At(uint64_t at, size_t n) {
  if (at > size_ || n > size_ - at) return nullptr;
  if (at >= from_ && at - from_ + n <= held_) return buf_.data() + (at - from_);
  constexpr uint64_t kWindow = uint64_t(1) << 20;
  const uint64_t len = std::min(std::max<uint64_t>(n, kWindow), size_ - at);
  if (len > SIZE_MAX) return nullptr;
  buf_.resize(std::max<size_t>(size_t(len), 1));  // an empty frame's data is still there
  held_ = 0;
  if (const Read r = ReadAt(fd_, at, buf_.data(), size_t(len)); r != Read::kAll) {
    changed_ = changed_ || r == Read::kEnded;
    return nullptr;
  }
  from_ = at;
  held_ = size_t(len);
  return buf_.data();
}

Header DecodeHeader(const uint8_t raw[kFliHeadSize]) {
  Header h;
  h.length = Le32(raw);
  h.magic = Le16(raw + 4);
  h.frames = Le16(raw + 6);
  h.width = Le16(raw + 8);
  h.height = Le16(raw + 10);
  h.depth = Le16(raw + 12);
  h.flags = Le16(raw + 14);
  h.speed = int32_t(Le32(raw + 16));
  h.aspectx = Le16(raw + 38);
  h.aspecty = Le16(raw + 40);
  h.oframe1 = Le32(raw + 80);
  h.oframe2 = Le32(raw + 84);
  return h;
}

bool NextChunk(rtl::Reader& in, const uint8_t* start, Chunk& out) {
  if (!in.Has(ChunkHeadSize)) return false;
  const uint32_t length = Le32(in.p);
  if (length < ChunkHeadSize) return false;
  out.at = uint32_t(in.p - start);
  out.length = length;
  out.type = Le16(in.p + 4);
  in.Pass(ChunkHeadSize);
  const size_t body = length - ChunkHeadSize;
  out.cut = !in.Has(body);
  const size_t n = out.cut ? in.Left() : body;
  out.payload = rtl::Reader(in.p, n);
  in.Pass(n);
  return true;
}

Walk WalkFrames(Source& src, const Header& h) {
  Walk w;
  const uint64_t size = src.Size();
  // Frame 1: where an FLC's header says, when a frame (or a chunk to step
  // over) begins there; else at 128, the only place an FLI's can be.
  uint64_t at = kFliHeadSize;
  if (h.magic == kFlcMagic && h.oframe1 > kFliHeadSize && h.oframe1 < size) {
    at = h.oframe1;
    // What stands between the header and frame 1 is stepped over, but said.
    if (const uint8_t* p = src.At(kFliHeadSize, ChunkHeadSize)) {
      if (Le16(p + 4) == kPrefixChunk) w.prefix = true;
      if (!IsFrame(Le16(p + 4))) ++w.before;
    }
  }
  const uint32_t wanted = h.frames;  // 0: all there are
  while (wanted == 0 || w.frames.size() < wanted) {
    if (at >= size) {
      w.end = End::Short;
      w.endAt = at;
      break;
    }
    const uint8_t* p = src.At(at, ChunkHeadSize);
    if (!p) {
      w.end = End::Cut;
      w.endAt = at;
      break;
    }
    const uint32_t length = Le32(p);
    const uint16_t magic = Le16(p + 4);
    if (IsFrame(magic) && length >= FrameHeadSize) {
      const uint8_t* fh = src.At(at, FrameHeadSize);
      if (!fh || length > size - at) {
        w.end = End::Cut;
        w.endAt = at;
        break;
      }
      Frame f;
      f.at = at;
      f.length = length;
      f.magic = magic;
      f.chunks = Le16(fh + 6);
      if (w.frames.empty()) w.first = at;
      if (magic == kOtherFrameMagic) ++w.otherMagic;
      w.frames.push_back(f);
      at += length;
      continue;
    }
    // No frame: stepped over by its length, as long as it has one.
    if (length < ChunkHeadSize) {
      w.end = End::Bad;
      w.endAt = at;
      break;
    }
    if (magic == kPrefixChunk && w.frames.empty()) w.prefix = true;
    if (w.frames.empty()) {
      ++w.before;
    } else {
      ++w.between;
    }
    if (length > size - at) {
      w.end = End::Cut;
      w.endAt = at;
      break;
    }
    at += length;
  }
  // A count of 0 walks to the end of the file: that is its end, not a short count.
  if (wanted == 0 && w.end == End::Short) w.end = End::Whole;
  return w;
}

std::string EndLine(const Walk& w, const Header& h) {
  const std::string of = h.frames ? " of " + std::to_string(h.frames) : "";
  const std::string whole =
      std::to_string(w.frames.size()) + " whole frame" + (w.frames.size() == 1 ? "" : "s") + of;
  const std::string next = std::to_string(w.frames.size() + 1);
  switch (w.end) {
    case End::Whole:
      return "";
    case End::Cut:
      return "the file ends inside frame " + next + " (at byte " + std::to_string(w.endAt) + "): " + whole;
    case End::Short:
      return "the file ends after frame " + std::to_string(w.frames.size()) + " (at byte " +
             std::to_string(w.endAt) + "): " + whole;
    case End::Bad:
      return "no frame can be found past byte " + std::to_string(w.endAt) +
             " (a chunk of length under 6): " + whole;
  }
  return "";
}

bool EightBit(const Header& h) { return h.magic != kFlcMagic || h.depth == 8 || h.depth == 0; }

Shape PixelShape(const Header& h) {
  if (h.width == 320 && h.height == 200) return Shape{5, 6};
  if (h.width == 320 && h.height == 400) return Shape{5, 3};
  // The FLC's aspect fields count pixels: x across take as much room as y
  // down, so one pixel is y wide for x high.
  if (h.magic == kFlcMagic && h.aspectx != 0 && h.aspecty != 0 && h.aspectx != h.aspecty) {
    uint32_t x = h.aspecty, y = h.aspectx;
    const uint32_t g = std::gcd(x, y);
    return Shape{x / g, y / g};
  }
  return Shape{1, 1};
}

std::string ShapeWords(const Header& h) {
  if (SystemSize(h.width, h.height)) return "in the 4:3 box";
  const Shape s = PixelShape(h);
  if (s.x == s.y) return "with square pixels";
  return "with pixels " + std::to_string(s.x) + ":" + std::to_string(s.y) + " (the header's aspect " +
         std::to_string(h.aspectx) + ":" + std::to_string(h.aspecty) + ")";
}

namespace {

// One frame's chunks as the system's playback meets them, into `load`.
void MeetChunks(rtl::Reader in, uint16_t chunks, uint32_t n, SystemLoad& load) {
  Census& c = load.census;
  c.chunks += chunks;
  if (chunks == 0) ++c.emptyFrames;
  for (uint32_t k = 0; k < chunks; ++k) {
    if (!in.Has(ChunkHeadSize)) {
      if (load.shortFrame == 0) load.shortFrame = n;
      return;
    }
    const uint32_t length = in.U32();
    const uint16_t type = in.U16();
    ++c.kinds[type];
    if (k == 0 && (type == FLI_256 || type == FLI_Color)) ++c.colourFirst;
    if (!SystemKnows(type) && load.badTypeFrame == 0) {
      load.badTypeFrame = n;
      load.badType = type;
    }
    // A payload past the data leaves no room for another head.
    if (!in.Skip(uint16_t(length - ChunkHeadSize))) in.Pass(in.Left());
  }
}

}  // namespace

SystemLoad LoadAsSystem(Source& src, const Header& h) {
  SystemLoad load;
  Verdict& v = load.verdict;
  if (src.Size() < kFliHeadSize) {
    v.code = 2;
    v.why = "it ends inside its 128-byte header";
    return load;
  }
  if (h.magic != kFliMagic && h.magic != kFlcMagic) {
    v.code = 1;
    v.why = "its magic " + Hex(h.magic) + " is not a FLIC's (AF11h, AF12h)";
    return load;
  }
  uint64_t at = kFliHeadSize;
  uint16_t lastMagic = 0;
  for (uint32_t n = 1; n <= h.frames; ++n) {
    load.frame = n;
    load.at = at;
    const uint8_t* fh = src.At(at, FrameHeadSize);
    if (!fh) {
      load.stop = SystemLoad::Stop::Short;
      break;
    }
    rtl::Reader head(fh, FrameHeadSize);
    load.frameLength = int32_t(head.U32());
    load.frameMagic = head.U16();
    const uint16_t chunks = head.U16();
    if (load.frameMagic != kFrameMagic && load.frameMagic != kPrefixMagic) {
      load.stop = SystemLoad::Stop::Magic;
      break;
    }
    if (load.frameLength > int32_t(MaxSize)) {
      load.stop = SystemLoad::Stop::TooLong;
      break;
    }
    const uint16_t size = uint16_t(uint32_t(load.frameLength) - FrameHeadSize);
    const uint8_t* data = src.At(at + FrameHeadSize, size);
    if (!data) {
      load.stop = SystemLoad::Stop::Short;
      break;
    }
    ++load.loaded;
    lastMagic = load.frameMagic;
    MeetChunks(rtl::Reader(data, size), chunks, n, load);
    at += FrameHeadSize + size;
  }
  if (load.stop == SystemLoad::Stop::None) {
    load.frame = 0;
  }
  // Playback passes over unknown types when the last frame loaded carries
  // the prefix magic.
  if (lastMagic == kPrefixMagic) load.badTypeFrame = load.badType = 0;

  const uint32_t n = load.frame;
  switch (load.stop) {
    case SystemLoad::Stop::Short:
      v.code = 2;
      v.why = "the file ends inside frame " + std::to_string(n) + " of " + std::to_string(h.frames) +
              " (the system takes the whole file or nothing)";
      return load;
    case SystemLoad::Stop::Magic:
      v.code = 1;
      if (n == 1 && load.frameMagic == kPrefixChunk)
        v.why = "a prefix chunk (F100h) stands before frame 1, which the system does not read";
      else
        v.why = "frame " + std::to_string(n) + " (offset " + std::to_string(load.at) + ") has the magic " +
                Hex(load.frameMagic) + ", where the system reads only F1FAh";
      return load;
    case SystemLoad::Stop::TooLong:
      v.code = 4;
      v.why = "frame " + std::to_string(n) + " is " + std::to_string(load.frameLength) +
              " bytes long, more than the 65520 the system takes";
      return load;
    case SystemLoad::Stop::None:
      break;
  }
  // Playback sets up 200 or 400 lines before its first frame.
  if (!SystemSize(h.width, h.height))
    v.why = std::to_string(h.width) + "x" + std::to_string(h.height) +
            " is not a size the system plays (320x200, 320x400)";
  if (h.height != 200 && h.height != 400) {
    v.code = 3;
    return load;
  }
  // The first failure of the pass: in a frame of both, the unknown type
  // comes first (a short head ends the frame's chunks).
  if (load.badTypeFrame != 0 && (load.shortFrame == 0 || load.badTypeFrame <= load.shortFrame)) {
    v.code = 4;
    v.why = "frame " + std::to_string(load.badTypeFrame) + " holds a chunk of type " +
            std::to_string(load.badType) + ", which the system does not read";
    return load;
  }
  if (load.shortFrame != 0) {
    v.code = 8;
    v.why = "frame " + std::to_string(load.shortFrame) + " names more chunks than its data holds";
    return load;
  }
  // 320 bytes a line: another width plays, but not as the picture it is
  // (the reason said above).
  return load;
}

std::string Note(const Verdict& v, const Header& h, const Walk& w) {
  std::string n = v.why + "; shown " + ShapeWords(h);
  // A reason that is already where the file ends says only what is shown.
  if (v.code == 2) {
    const size_t k = w.frames.size();
    return n + ", its " + (k == 1 ? std::string("1 whole frame") : std::to_string(k) + " whole frames");
  }
  if (const std::string end = EndLine(w, h); !end.empty()) n += "; " + end;
  return n;
}

Census CountChunks(Source& src, const Walk& w) {
  Census c;
  for (const Frame& f : w.frames) {
    const uint8_t* d = src.At(f.at + FrameHeadSize, f.length - FrameHeadSize);
    if (!d) continue;
    rtl::Reader in(d, f.length - FrameHeadSize);
    Chunk ch;
    uint32_t k = 0;
    for (; k < f.chunks && NextChunk(in, d, ch); ++k) {
      ++c.chunks;
      ++c.kinds[ch.type];
      if (ch.cut) ++c.cutChunks;
      if (k == 0 && (ch.type == FLI_256 || ch.type == FLI_Color)) ++c.colourFirst;
    }
    if (k == 0) ++c.emptyFrames;
  }
  return c;
}

}  // namespace flic
