// Zindelo: the engine's operations exported under their upper-case names and
// by ordinal, plus the library's start and end.  Each export calls the
// engine operation of the same name directly, behind one check of whose turn
// it is (turn.h).
#include "library/zindelo.h"

#include <atomic>

#include "engine/Brenmoor.h"
#include "library/turn.h"
#include "library/zindelo_host.h"
#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"

#define ZINDELO_API extern "C" __attribute__((visibility("default")))

namespace {

using zindelo::Turn;

// Refused: the call changed nothing; the reason is the thread's failure.
constexpr uint8_t kRefused = Brenmoor::fe_GeneralError;

}  // namespace

ZINDELO_API uint8_t INITFLIC(const uint8_t* fn) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  // A machine whose clock cannot run would hang the first wait: known here,
  // before a file is opened for nothing.
  if (!zindelo::MachineReady()) return kRefused;
  // The engine copies the name on entry; nothing keeps the caller's pointer.
  return Brenmoor::InitFlic(fn);
}

// Refused: 0, the count before any file.
ZINDELO_API uint16_t NUMBEROFFRAMES(void) {
  Turn turn;
  return turn.mine() ? Brenmoor::NumberOfFrames() : 0;
}

ZINDELO_API uint8_t READFRAMES(uint16_t From, uint16_t Too) {
  Turn turn;
  return turn.mine() ? Brenmoor::ReadFrames(From, Too) : kRefused;
}

ZINDELO_API uint8_t ZINDELO(uint16_t Speed) {
  Turn turn;
  if (!turn.mine()) return kRefused;
  if (!zindelo::MachineReady()) return kRefused;
  // A quit key (the player keys) stops playback wherever it is: the machine
  // unwinds from its key test or wait to here, and the call returns as after
  // a key.
  uint8_t result = 0;
  // Each playback its own token: a zindelo_interrupt meant for one that is
  // over never ends the next.
  const uint64_t token = zindelo::NextToken();
  vpc::SetPlaybackToken(token);
  zindelo::playing.store(token);
  zindelo::playback_start.store(vpc::Now());
  try {
    vpc::QuitUnwinds quits;
    result = Brenmoor::Zindelo(Speed);
    zindelo::last_end.store(result != 0 ? ZINDELO_ENDED_BY_FAILURE : ZINDELO_ENDED_AT_PASS_END);
  } catch (const vpc::QuitAsked& q) {
    zindelo::last_end.store(zindelo::EndedByQuit(q.signal));
  }
  zindelo::playing.store(0);
  vpc::SetPlaybackToken(0);
  // The playback is over: the picture up leaves the stream with its time.
  vpc::EndPictureStream();
  return result;
}

ZINDELO_API void DONEFLIC(void) {
  Turn turn;
  if (turn.mine()) Brenmoor::DoneFlic();
}

// Reads only the fixed messages and writes only the caller's buffer, so any
// thread may have it at any time (also for the 8 it was just refused with).
ZINDELO_API void FLICERRORSTR(uint8_t ErrorNr, uint8_t result[256]) {
  Brenmoor::FlicErrorStr(ErrorNr, result);
}

// The loader's exit entry.  The exit chain runs at most once, so a host that
// calls WEP and then unloads the library does not restore the timer twice.
ZINDELO_API uint16_t WEP(uint16_t value) {
  (void)value;
  Turn turn;
  if (!turn.mine()) return kRefused;
  rtl::RunExitChain();
  return 1;
}

extern "C" __attribute__((visibility("default"))) const struct zindelo_export ZINDELO_EXPORTS[] = {
    {1, "INITFLIC", reinterpret_cast<void*>(&INITFLIC)},
    {2, "NUMBEROFFRAMES", reinterpret_cast<void*>(&NUMBEROFFRAMES)},
    {3, "READFRAMES", reinterpret_cast<void*>(&READFRAMES)},
    {4, "ZINDELO", reinterpret_cast<void*>(&ZINDELO)},
    {5, "DONEFLIC", reinterpret_cast<void*>(&DONEFLIC)},
    {6, "FLICERRORSTR", reinterpret_cast<void*>(&FLICERRORSTR)},
    {7, "WEP", reinterpret_cast<void*>(&WEP)},
    {0, nullptr, nullptr},
};
