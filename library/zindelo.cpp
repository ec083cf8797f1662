// Zindelo: the engine's operations exported under their upper-case names and
// by ordinal, plus the library's start and end.  Each export calls the
// engine operation of the same name directly; the library adds no logic.
#include "library/zindelo.h"

#include "engine/Brenmoor.h"
#include "platform/rtl/system.h"

#define ZINDELO_API extern "C" __attribute__((visibility("default")))

ZINDELO_API uint8_t INITFLIC(const uint8_t* fn) {
  // The engine copies the name on entry; nothing keeps the caller's pointer.
  return Brenmoor::InitFlic(fn);
}

ZINDELO_API uint16_t NUMBEROFFRAMES(void) { return Brenmoor::NumberOfFrames(); }

ZINDELO_API uint8_t READFRAMES(uint16_t From, uint16_t Too) {
  return Brenmoor::ReadFrames(From, Too);
}

ZINDELO_API uint8_t ZINDELO(uint16_t Speed) { return Brenmoor::Zindelo(Speed); }

ZINDELO_API void DONEFLIC(void) { Brenmoor::DoneFlic(); }

ZINDELO_API void FLICERRORSTR(uint8_t ErrorNr, uint8_t result[256]) {
  Brenmoor::FlicErrorStr(ErrorNr, result);
}

// The loader's exit entry.  The exit chain runs at most once, so a host that
// calls WEP and then unloads the library does not restore the timer twice.
ZINDELO_API uint16_t WEP(uint16_t value) {
  (void)value;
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
