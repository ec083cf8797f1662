// How long the player's passes over a FLIC file last in machine time, from
// the file's header and its frames' chunk counts alone (what the player
// waits for: one delay per chunk and one at the end of a pass, or at
// --timing frames one per frame), for refusing at once an export that the
// simulated clock would take minutes to play.
#pragma once

#include <cstdint>

namespace zexport {

// One pass of the file open on `fd` (read by position; its offset stays) at
// `speed` (0: the file's own) and `timing` (a ZINDELO_TIMING_*), in
// milliseconds; false for a file the player would refuse as it loads (not a
// FLIC, cut short, a frame too long), whose own refusal comes then.
bool PassMilliseconds(int fd, uint16_t speed, int timing, uint64_t& ms);

}  // namespace zexport
