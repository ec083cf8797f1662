// Closing: DoneFlic gives back everything the engine holds, and the exit
// procedure puts the system timer back on every way out of the program.
#include "display/TwkUnit.h"
#include "engine/Brenmoor.h"
#include "timer/Timer.h"

namespace Brenmoor {

void DoneFlic() {
  if (data) {
    rtl::FreeMem(data, BufSize);
    data = nullptr;
  }

  TwkUnit::ReleasePages();

  // Closing a file that is not open is harmless; its error is dropped.
  rtl::Close(flicfile);
  rtl::IOResult();
  flicopen = false;

  FramesList p = StartFrame;
  while (p) {
    FramesList next = p->Next;
    if (p->FrameData) rtl::FreeMem(p->FrameData, p->FrameSize);
    rtl::FreeMem(p, sizeof(FramesRec));
    p = next;
  }
  StartFrame = nullptr;
  // The cursor pointed into the store just released.
  CurrentFrame = nullptr;
  Offset = 0;

  if (!TimerRestored) {
    Timer::RestoreTimer();
    TimerRestored = true;
  }
}

void ExitProcedure() {
  if (!TimerRestored) {
    Timer::RestoreTimer();
    TimerRestored = true;
  }
  rtl::ExitProc = Chain;
}

void StartUp() {
  Chain = rtl::ExitProc;
  rtl::ExitProc = ExitProcedure;
}

}  // namespace Brenmoor
