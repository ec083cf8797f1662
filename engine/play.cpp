// Playback: passes over the frame store until a key is pressed, each chunk
// decoded, waited for and presented on its own.
//
// A host may ask for frame timing instead (frametiming): each frame is
// waited for once, then all its chunks are decoded and it is presented, so
// every picture stays up for the file's speed, as the file's author timed
// it.  The wait comes before the decoding here, so that a frame's colour map
// (which reaches the display as it is read) does not show the frame before
// in the new colours for a whole frame time; decoding time is added to the
// frame's instead of taken from it.  The first frame of a pass has no wait
// of its own: the wait before it is the one that ends the pass before (or,
// in the first pass, the blank page of the set-up, which is no picture of
// the file), so a pass of n frames lasts n times the speed.  A frame of no
// chunks is waited for and presented like any other: the picture before it
// stays up for one more frame time, as other players show it.
#include "display/TwkUnit.h"
#include "engine/Brenmoor.h"
#include "engine/decoders.h"
#include "platform/rtl/crt.h"
#include "timer/Timer.h"

namespace Brenmoor {

uint8_t PlayChunk(ChunkHead CHead, const Target& to, bool paced) {
  const uint16_t size = uint16_t(uint32_t(CHead.length) - ChunkHeadSize);
  switch (CHead.tp) {
    case FLI_LC:
      ReadLineCompressed(size, to);
      break;
    case FLI_DELTA:
      ReadDeltaCompressed(size, to);
      break;
    case FLI_BRUN:
      ReadRunLength(size, to);
      break;
    case FLI_Color:
      ReadColorMap(size, 63);
      break;
    case FLI_256:
      ReadColorMap(size, 255);
      break;
    case FLI_COPY:
      CopyUncompressed(to);
      break;
    case FLI_BLACK:
      SetBlack(to);
      break;
    case FLI_MINI:
      ReadMiniOrInfo(size);
      break;
    default:
      // Files whose frames carry the prefix magic may hold chunk kinds of
      // other tools; they are passed over like a miniature.
      if (fhead.magic != kPrefixMagic) return fe_InvalidType;
      ReadMiniOrInfo(size);
      break;
  }
  if (paced) {
    Timer::WaitFor(head.speed);
    TwkUnit::PresentPages();
    Timer::StartTimer();
  }
  return 0;
}

void DecodeChunk(uint16_t type, Reader in, const Target& to, uint8_t pal[256][3]) {
  switch (type) {
    case FLI_256:
      ColorMap(in, FileLevels(8), pal);
      break;
    case FLI_Color:
      ColorMap(in, FileLevels(6), pal);
      break;
    case FLI_LC:
      LineCompressed(in, to);
      break;
    case FLI_DELTA:
      DeltaCompressed(in, to);
      break;
    case FLI_BRUN:
      RunLength(in, to);
      break;
    case FLI_COPY:
      Copy(in, to);
      break;
    case FLI_BLACK:
      SetBlack(to);
      break;
    default:
      break;
  }
}

uint8_t PlayFrame(FramesList frame, const Target& to, bool paced) {
  CurrentFrame = frame;
  Offset = 0;
  for (uint32_t ChunkNumber = 1; ChunkNumber <= frame->Chunks; ++ChunkNumber) {
    uint8_t raw[ChunkHeadSize];
    if (!GetBlock(raw, ChunkHeadSize)) return fe_GeneralError;
    ChunkHead CH;
    DecodeChunkHead(raw, CH);
    const uint8_t B = PlayChunk(CH, to, paced);
    if (B != 0) return B;
  }
  return 0;
}

uint8_t Zindelo(uint16_t Speed) {
  Timer::InstallFastTimer();
  TimerRestored = false;

  // From the file's own value every time, so a second playback is not
  // converted twice.
  head.speed = SpeedMs(head.magic, filespeed, Speed);

  // 200 or 400 lines; any other height is refused with the display as it was.
  uint8_t B = TwkUnit::SetUpPages(head.height);
  if (B != 0) return B;
  const Target to = TwkUnit::Pages();

  const bool byframe = frametiming;
  for (;;) {
    Timer::StartTimer();
    // A store holding fewer frames than the header names ends the pass at
    // its last frame.
    CurrentFrame = StartFrame;
    for (uint32_t Count = 1; Count <= head.frames && CurrentFrame != nullptr; ++Count) {
      if (byframe && Count > 1) Timer::WaitFor(head.speed);
      B = PlayFrame(CurrentFrame, to, !byframe);
      if (B != 0) return B;
      if (byframe) {
        TwkUnit::PresentPages();
        Timer::StartTimer();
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
