// What a host tells of a FLIC file: zplay's --info, the page's facts and
// the library's zindelo_file_facts (which the Python module reads) are this
// report, and the reasons zplay and the page give for a refused file come
// from here.  One look: the header, the walk a player of every FLIC makes
// and the system's own load (flic/walk.h).
#pragma once

#include <cstdint>
#include <string>

#include "flic/walk.h"

namespace flic {

struct Facts {
  uint64_t fileSize = 0;
  bool header = false;  // all 128 bytes of it are there
  uint16_t magic = 0, frames = 0, width = 0, height = 0;
  int32_t speed = 0;

  Header head;
  Walk walk;        // as a player of every FLIC walks it
  Census census;    // the chunks of the walk's whole frames
  SystemLoad load;  // as the system loads and plays it, with its verdict
  // The system plays the file (its frames and chunks are the load's), or
  // another player does (the walk's).
  bool SystemPlays() const noexcept { return load.verdict.why.empty(); }

  // The file ended before the size it had when the look began: it was cut
  // (or replaced) meanwhile, and what the look says is not what was loaded.
  bool changed = false;
};

// Reads the file open on `fd` (from its start, by position: the offset of
// `fd` does not move).
Facts Examine(int fd);

// The reason behind the library's result `code`, in words a user can act on
// ("" when there is nothing to add to the library's own message).
std::string Explain(uint8_t code, const Facts& f, bool playing);

// The report of `zplay --info`: header, chunk census and one pass's length.
// `speed`: the --speed given, 0 for the file's own.
std::string Report(const Facts& f, uint16_t speed);

// How long one pass lasts in ms, over the frames and chunks that play: one
// wait per chunk (the system's timing) or, `byFrames`, one per frame, and
// one more at the end of the pass.
uint64_t PassMs(const Facts& f, uint16_t speed, bool byFrames) noexcept;

// A FLIC of 8-bit pictures with at least one whole frame: a host shows it,
// through the system when the system plays it, else through its own path.
bool Showable(const Facts& f);

// A chunk type's name, as the report shows it.
std::string ChunkName(uint16_t type);

}  // namespace flic
