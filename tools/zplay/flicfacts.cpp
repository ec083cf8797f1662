// zplay's own look at a FLIC file.  It follows what the player does with
// the bytes (frames one after the other from offset 128, a frame's data its
// length less 16 in 16 bits, a chunk's payload its length less 6 in 16 bits)
// so that what it reports is what playback will meet.
#include "tools/zplay/flicfacts.h"

#include <sys/mman.h>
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
int32_t Le32(const uint8_t* p) { return int32_t(uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16); }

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

// The file's bytes, mapped a window of a MiB or so at a time as the look
// goes through them: only the pages the look reads come in (a look at every
// frame of a 100 MB file reads its headers, not its 100 MB), and only the
// window's count as the process's memory beside the copy the player has
// loaded.  Read into a buffer where the file cannot be mapped.
class Bytes {
 public:
  Bytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~Bytes() { Unmap(); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  // n bytes at `at`, or nullptr where the file ends first.
  const uint8_t* At(uint64_t at, size_t n) {
    if (at > size_ || n > size_ - at) return nullptr;
    if (map_ && at >= from_ && at - from_ + n <= held_) return map_ + (at - from_);
    constexpr uint64_t kWindow = uint64_t(1) << 20;
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t from = at / page * page;
    const uint64_t len = std::min(std::max<uint64_t>(at - from + n, kWindow), size_ - from);
    Unmap();
    if (len > 0 && len <= SIZE_MAX) {
      void* m = mmap(nullptr, size_t(len), PROT_READ, MAP_PRIVATE, fd_, off_t(from));
      if (m != MAP_FAILED) {
        map_ = static_cast<const uint8_t*>(m);
        from_ = from;
        held_ = size_t(len);
        return map_ + (at - from);
      }
    }
    buf_.resize(n > 0 ? n : 1);  // an empty frame's data is still there
    return ReadAt(fd_, at, buf_.data(), n) ? buf_.data() : nullptr;
  }

 private:
  void Unmap() {
    if (map_) munmap(const_cast<uint8_t*>(map_), held_);
    map_ = nullptr;
  }

  int fd_;
  uint64_t size_;
  const uint8_t* map_ = nullptr;  // held_ bytes of the file from from_
  uint64_t from_ = 0;
  size_t held_ = 0;
  std::vector<uint8_t> buf_;
};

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

FlicFacts Examine(int fd) {
  FlicFacts f;
  off_t end = lseek(fd, 0, SEEK_END);
  f.fileSize = end > 0 ? uint64_t(end) : 0;
  uint8_t head[128];
  if (!ReadAt(fd, 0, head, sizeof head)) return f;
  f.header = true;
  f.magic = Le16(head + 4);
  f.frames = Le16(head + 6);
  f.width = Le16(head + 8);
  f.height = Le16(head + 10);
  f.speed = Le32(head + 16);
  if (f.magic != kFli && f.magic != kFlc) return f;

  Bytes bytes(fd, f.fileSize);
  uint64_t at = 128;
  for (uint32_t n = 1; n <= f.frames; ++n) {
    f.frame = n;
    f.at = at;
    const uint8_t* fh = bytes.At(at, 16);
    if (!fh) {
      f.stop = FlicFacts::Stop::Short;
      return f;
    }
    f.frameLength = Le32(fh);
    f.frameMagic = Le16(fh + 4);
    const uint16_t chunks = Le16(fh + 6);
    if (f.frameMagic != kFrame && f.frameMagic != kPrefixFrame) {
      f.stop = FlicFacts::Stop::Magic;
      return f;
    }
    if (f.frameLength > kMaxFrame) {
      f.stop = FlicFacts::Stop::TooLong;
      return f;
    }
    const uint16_t size = uint16_t(uint32_t(f.frameLength) - 16);
    const uint8_t* data = bytes.At(at + 16, size);
    if (!data) {
      f.stop = FlicFacts::Stop::Short;
      return f;
    }
    ++f.loadable;
    f.chunks += chunks;
    if (chunks == 0) ++f.emptyFrames;
    size_t off = 0;
    for (uint32_t c = 0; c < chunks; ++c) {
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
      off += 6 + uint16_t(uint32_t(Le32(&data[off])) - 6);
    }
    at += 16 + size;
  }
  f.stop = FlicFacts::Stop::None;
  f.frame = 0;
  return f;
}

std::string Explain(uint8_t code, const FlicFacts& f, bool playing) {
  switch (code) {
    case 1:
      if (!f.header) break;
      if (f.magic != kFli && f.magic != kFlc)
        return "not a flicfile: its header's magic is " + Hex(f.magic) +
               ", where a .fli has AF11h and a .flc AF12h";
      if (f.stop == FlicFacts::Stop::Magic) {
        if (f.frame == 1 && f.frameMagic == kPrefixChunk)
          return "not a flicfile: offset 128 holds a prefix chunk (F100h), which this player does not read";
        return "not a flicfile: frame " + std::to_string(f.frame) + " (offset " + std::to_string(f.at) +
               ") has the magic " + Hex(f.frameMagic) + ", not F1FAh";
      }
      break;
    case 2:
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
    r += k + std::string(k.size() < 22 ? 22 - k.size() : 1, ' ') + v + "\n";
  };
  const bool fli = f.magic == kFli;
  line("magic", Hex(f.magic) + (fli ? " (.fli: speed in 1/70 s)" : " (.flc: speed in ms)"));
  line("frames", std::to_string(f.frames));
  line("size", std::to_string(f.width) + "x" + std::to_string(f.height));
  const int32_t given = speed != 0 ? int32_t(speed) : f.speed;
  const int64_t delay = DelayMs(f, speed);
  std::string sp = std::to_string(given) + (fli ? " (1/70 s)" : " ms");
  if (fli) sp += ", waited as " + std::to_string(delay) + " ms (14 ms per 1/70 s)";
  if (speed != 0) sp += ", from --speed";
  line("speed", sp);
  std::string kinds;
  for (const auto& [type, n] : f.kinds)
    kinds += (kinds.empty() ? "" : ", ") + ChunkName(type) + " x " + std::to_string(n);
  line("chunks", std::to_string(f.chunks) + (kinds.empty() ? "" : ": " + kinds));
  line("empty frames", std::to_string(f.emptyFrames));
  line("colour map first", Count(f.colourFirst, "frame"));
  // --timing system: one delay per chunk and one at the end of the pass; an
  // empty frame takes none.
  const double pass = double(f.chunks + 1) * double(delay);
  line("one pass",
       Seconds(pass) + " = (" + Count(f.chunks, "chunk") + " + 1) x " + std::to_string(delay) + " ms");
  // --timing frames: one delay per frame (the first frame's is the end of
  // the pass before), an empty frame's too; with no frame, the end's alone.
  const uint64_t waits = f.loadable > 0 ? f.loadable : 1;
  line("one pass, frames", Seconds(double(waits) * double(delay)) + " = " +
                               (f.loadable > 0 ? Count(waits, "frame") : std::string("1 wait")) + " x " +
                               std::to_string(delay) + " ms");
  const double asked = double(f.frames) * (fli ? double(given) * 1000.0 / 70.0 : double(given));
  line("frames x speed", Seconds(given < 0 ? 0 : asked) + " = " + std::to_string(f.frames) + " x " +
                             std::to_string(given) + (fli ? "/70 s" : " ms"));
  return r;
}

}  // namespace zplay
