/*
 * Walks a FLIC from frame header to frame header by position, skipping the frame data, and adds up
 * chunk counts. PassMilliseconds multiplies the resulting number of waits by the delay from
 * WaitedMs. Any failed read or check returns false and leaves `ms` as it was.
 */
#include "export/length.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/flicfile.h"
#include "library/zindelo_host.h"

namespace zexport {
namespace {

using namespace Brenmoor;  // what a FLIC is: engine/flicfile.h

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
int32_t Le32(const uint8_t* p) { return int32_t(uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16); }

// pread may return fewer bytes than asked, so it repeats until `n` are in; end of file or an error
// fails the whole read.
bool ReadAt(int fd, uint64_t at, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, off_t(at));
    if (got <= 0) return false;
    p += got;
    at += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

}  // namespace

bool PassMilliseconds(int fd, uint16_t speed, int timing, uint64_t& ms) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  const uint64_t size = uint64_t(st.st_size);
  uint8_t head[128];
  if (!ReadAt(fd, 0, head, sizeof head)) return false;
  const uint16_t magic = Le16(head + 4), frames = Le16(head + 6);
  if (magic != kFliMagic && magic != kFlcMagic) return false;
  // Frames one after the other from offset 128, as the player loads them: a
  // frame's data is its length less 16, in 16 bits.
  uint64_t at = 128, chunks = 0;
  for (uint32_t n = 1; n <= frames; ++n) {
    uint8_t fh[16];
    if (!ReadAt(fd, at, fh, sizeof fh)) return false;
    const int32_t length = Le32(fh);
    const uint16_t frame_magic = Le16(fh + 4);
    if (frame_magic != kFrameMagic && frame_magic != kPrefixMagic) return false;
    if (length > int32_t(MaxSize)) return false;
    // The subtraction wraps in 16 bits: a length of 16 gives 0, a length of 10 gives 65530.
    const uint16_t data = uint16_t(uint32_t(length) - 16);
    // The data is never read here, so only the file size can show that it is cut short.
    if (at + 16 + data > size) return false;
    chunks += Le16(fh + 6);
    at += 16 + data;
  }
  const int32_t delay = WaitedMs(magic, Le32(head + 16), speed);
  const uint64_t waits = (timing == ZINDELO_TIMING_FRAMES ? frames : chunks) + 1;
  ms = waits * uint64_t(delay);
  return true;
}

}  // namespace zexport
