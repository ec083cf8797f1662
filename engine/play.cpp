// Playback: passes over the frame store until a key is pressed, each chunk
// decoded, waited for and presented on its own.
#include "display/TwkUnit.h"
#include "engine/Brenmoor.h"
#include "platform/rtl/crt.h"
#include "platform/vpc/vpc.h"
#include "timer/Timer.h"

namespace Brenmoor {

namespace {

void Present() {
  if (head.height == 400) {
    TwkUnit::TwkCopyPage2();
  } else {
    TwkUnit::CopyPage2_386(TwkUnit::s21seg, vpc::SegA000);
  }
}

// Page 1 for the 320x200 mode.  A page left by an earlier playback of this
// file is used again rather than lost under a new one.
uint8_t SetUpMCGA() {
  TwkUnit::GoMCGA();
  if (TwkUnit::screen21 == nullptr) {
    if (rtl::MaxAvail() < int32_t(TwkUnit::PageSize)) return fe_NotEnoughMemory;
    TwkUnit::screen21 = static_cast<TwkUnit::VirScreenPtr>(rtl::GetMem(TwkUnit::PageSize));
    TwkUnit::s21seg = reinterpret_cast<uint8_t*>(TwkUnit::screen21);
    TwkUnit::s21ofs = 0;
  }
  TwkUnit::ClearMCGAPage2();
  TwkUnit::CopyPage2_386(TwkUnit::s21seg, vpc::SegA000);
  return 0;
}

uint8_t SetUpTweak() {
  // InitTweak gives back the pages of an earlier playback itself.
  const uint8_t B = TwkUnit::InitTweak();
  if (B != 0) return B;
  TwkUnit::TwkClearPage2();
  TwkUnit::TwkCopyPage2();
  return 0;
}

}  // namespace

uint8_t DecodeChunk(ChunkHead CHead) {
  const uint16_t size = uint16_t(uint32_t(CHead.length) - ChunkHeadSize);
  switch (CHead.tp) {
    case FLI_LC: ReadLineCompressed(size); break;
    case FLI_DELTA: ReadDeltaCompressed(size); break;
    case FLI_BRUN: ReadRunLength(size); break;
    case FLI_Color: ReadColorMap(size, 63); break;
    case FLI_256: ReadColorMap(size, 255); break;
    case FLI_COPY: CopyUncompressed(); break;
    case FLI_BLACK: SetBlack(); break;
    case FLI_MINI: ReadMiniOrInfo(size); break;
    default:
      // Files whose frames carry the prefix magic may hold chunk kinds of
      // other tools; they are passed over like a miniature.
      if (fhead.magic != PREFIX_MAGIC) return fe_InvalidType;
      ReadMiniOrInfo(size);
      break;
  }
  return 0;
}

uint8_t PlayChunk(ChunkHead CHead) {
  const uint8_t B = DecodeChunk(CHead);
  if (B != 0) return B;
  Timer::WaitFor(head.speed);
  Present();
  Timer::StartTimer();
  return 0;
}

uint8_t Zindelo(uint16_t Speed) {
  Timer::InstallFastTimer();
  TimerRestored = false;

  // From the file's own value every time, so a second playback is not
  // converted twice.
  head.speed = Speed != 0 ? int32_t(Speed) : filespeed;
  if (head.magic == FLI_MAGIC) head.speed = int32_t(uint32_t(head.speed) * 14u);

  uint8_t B;
  switch (head.height) {
    case 200: B = SetUpMCGA(); break;
    case 400: B = SetUpTweak(); break;
    default: return fe_WrongResolution;
  }
  if (B != 0) return B;

  for (;;) {
    Timer::StartTimer();
    CurrentFrame = StartFrame;
    // A store holding fewer frames than the header names ends the pass at
    // its last frame.
    for (uint32_t Count = 1; Count <= head.frames && CurrentFrame != nullptr; ++Count) {
      Offset = 0;
      for (uint32_t ChunkNumber = 1; ChunkNumber <= CurrentFrame->Chunks; ++ChunkNumber) {
        uint8_t raw[ChunkHeadSize];
        if (!GetBlock(raw, ChunkHeadSize)) return fe_GeneralError;
        ChunkHead CH;
        DecodeChunkHead(raw, CH);
        B = PlayChunk(CH);
        if (B != 0) return B;
      }
      CurrentFrame = CurrentFrame->Next;
    }
    Timer::WaitFor(head.speed);
    // The key stays in the buffer for the host.
    if (rtl::KeyPressed()) break;
  }
  return 0;
}

}  // namespace Brenmoor
