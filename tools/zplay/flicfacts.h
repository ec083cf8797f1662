// What zplay itself reads of a FLIC file, apart from the library: the
// header, the frames as the player loads them (one after the other from
// offset 128) and their chunks, for `--info` and for messages that say why
// the library refused a file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "flic/walk.h"

namespace zplay {

struct FlicFacts {
  uint64_t fileSize = 0;
  bool header = false;  // all 128 bytes of it are there
  uint16_t magic = 0, frames = 0, width = 0, height = 0;
  int32_t speed = 0;

  // The header's frames, walked as the player loads them.
  uint32_t loadable = 0;               // frames that load
  uint64_t chunks = 0;                 // chunks those frames hold, by their headers
  uint32_t emptyFrames = 0;            // frames with no chunk
  uint32_t colourFirst = 0;            // frames whose first chunk is a colour map
  std::map<uint16_t, uint32_t> kinds;  // chunk type -> how many

  // Why loading stops, if it does: at frame `frame` (1-based), which starts
  // at byte `at`.
  enum class Stop { None, Short, Magic, TooLong } stop = Stop::None;
  uint32_t frame = 0;
  uint64_t at = 0;
  uint16_t frameMagic = 0;
  int32_t frameLength = 0;

  // What stops a pass among the loaded frames: a chunk type this player
  // does not read, or chunk headers that run past their frame's data.
  uint32_t badTypeFrame = 0;
  uint16_t badType = 0;
  uint32_t shortFrame = 0;

  // The file as a player of every FLIC walks it (flic/walk.h), and whether
  // the system plays it.
  flic::Header head;
  flic::Walk walk;
  flic::Census census;
  flic::Verdict verdict;

  // The file ended before the size it had when the look began: it was cut
  // (or replaced) meanwhile, and what the look says is not what was loaded.
  bool changed = false;
};

// Reads the file open on `fd` (from its start, by position: the offset of
// `fd` does not move).
FlicFacts Examine(int fd);

// The reason behind the library's result `code`, in words a user can act on
// ("" when there is nothing to add to the library's own message).
std::string Explain(uint8_t code, const FlicFacts& f, bool playing);

// The report of `zplay --info`: header, chunk census and one pass's length.
// `speed`: the --speed given, 0 for the file's own.
std::string Report(const FlicFacts& f, uint16_t speed);

// A FLIC of 8-bit pictures with at least one whole frame: zplay shows it,
// through the system when the system plays it, else through its own path.
bool Showable(const FlicFacts& f);

// A chunk type's name, as the report shows it.
std::string ChunkName(uint16_t type);

}  // namespace zplay
