// Whose turn it is: the library serves one call at a time, or one thread
// that holds it.  Every export but
// FLICERRORSTR and every host-side call that changes something takes the
// turn for as long as it runs; a call that finds it taken changes nothing
// and is refused (ZINDELO_GENERAL_ERROR), whether another thread is in a call
// or the same thread calls back from inside one (from a hook or a handler the
// library is running), which the engine, not reentrant, could not survive.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zindelo {

class Turn {
 public:
  Turn();
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  bool mine() const { return mine_; }

 private:
  bool mine_;
  bool held_;  // inside this thread's hold: the turn stays when the call ends
};

// A hold (zindelo_hold): the turn kept by this thread between its calls, so
// that no other thread's call lands in between.  Holds nest.  Hold refuses
// (false, the failure set) while another thread's call or hold is in
// progress, and from inside a call; Release refuses with no hold of this
// thread's, and from inside a call.
bool Hold();
bool Release();

// What zindelo_failure tells this thread: why its last call that took or
// asked for the turn failed, "" when it did not.
void SetFailure(const std::string& why);
const char* Failure();

// How the last ZINDELO ended (ZINDELO_ENDED_*); written inside ZINDELO only.
extern std::atomic<int> last_end;
// The token of the ZINDELO in progress (vpc::SetPlaybackToken), 0 none.
extern std::atomic<uint64_t> playing;
// The machine's clock when the last ZINDELO began: the picture stream's
// times count from there.
extern std::atomic<uint64_t> playback_start;
// A playback's token, new for each (ZINDELO's and zindelo_play_refused's
// alike): a zindelo_interrupt meant for one that is over never ends the next.
uint64_t NextToken();
// How a playback ended that a quit unwound (vpc::QuitAsked's signal): by
// the player's quit, an interrupt, a lost display or a dropped file
// (ZINDELO_ENDED_*).
int EndedByQuit(int signal);

// A hook of the host's runs (zindelo_play's): the library's calls made from
// inside it are refused, as from inside any call.
class InHook {
 public:
  InHook();
  ~InHook();
  InHook(const InHook&) = delete;
  InHook& operator=(const InHook&) = delete;

 private:
  bool was_;
};

// The machine can serve a playback (its clock runs); else false, with the
// reason set as this thread's failure.
bool MachineReady();

// zindelo_show_any is on, and `path` is a file the system refuses that the
// library's own path shows (zindelo_play_refused); `frames`: its header's
// count.
bool ShowsAnyway(const char* path, unsigned& frames);

}  // namespace zindelo
