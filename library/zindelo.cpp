// Zindelo: the engine's operations exported under their upper-case names and
// by ordinal, plus the library's start and end.  Each export calls the
// engine operation of the same name directly, behind one check of whose turn
// it is.
#include "library/zindelo.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "engine/Brenmoor.h"
#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"

#define ZINDELO_API extern "C" __attribute__((visibility("default")))

namespace {

// The engine serves one caller at a time and its state exists once.  The
// thread whose call is in progress, or that has a file open (from INITFLIC to
// DONEFLIC), owns the library; another thread's call is refused with
// fe_GeneralError before it touches anything, so a host's threads that
// overlap cannot corrupt the engine.
std::atomic<pid_t> owner{0};
// The owner's own: nested calls (none today) and the open file.
int depth = 0;
bool fileOpen = false;

class Turn {
 public:
  Turn() {
    const pid_t me = gettid();
    pid_t seen = 0;
    mine_ = owner.compare_exchange_strong(seen, me, std::memory_order_acquire) || seen == me;
    if (mine_) ++depth;
  }
  ~Turn() {
    if (mine_ && --depth == 0 && !fileOpen) owner.store(0, std::memory_order_release);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  bool mine() const { return mine_; }

 private:
  bool mine_;
};

// A child of fork has only the thread that forked: if that thread owned the
// library, the child's thread (another id) owns it now.
pid_t forking = 0;
__attribute__((constructor)) void AtForkHandoff() {
  pthread_atfork([] { forking = gettid(); }, nullptr,
                 [] {
                   if (owner.load() == forking) owner.store(gettid());
                 });
}

}  // namespace

ZINDELO_API uint8_t INITFLIC(const uint8_t* fn) {
  Turn turn;
  if (!turn.mine()) return Brenmoor::fe_GeneralError;
  // Even a failed open leaves something for DONEFLIC: the caller keeps its
  // turn until then.
  fileOpen = true;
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
  return turn.mine() ? Brenmoor::ReadFrames(From, Too) : Brenmoor::fe_GeneralError;
}

ZINDELO_API uint8_t ZINDELO(uint16_t Speed) {
  Turn turn;
  if (!turn.mine()) return Brenmoor::fe_GeneralError;
  const uint8_t result = Brenmoor::Zindelo(Speed);
  // The playback is over: the picture up leaves the stream with its time.
  vpc::EndPictureStream();
  return result;
}

ZINDELO_API void DONEFLIC(void) {
  Turn turn;
  if (!turn.mine()) return;
  Brenmoor::DoneFlic();
  fileOpen = false;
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
  if (!turn.mine()) return Brenmoor::fe_GeneralError;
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
