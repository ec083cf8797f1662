// The frame store: every frame of the file read into memory, one block per
// frame, in file order, and the cursor through which playback takes bytes.
#include <cstring>
#include <new>

#include "engine/Brenmoor.h"

namespace Brenmoor {

namespace {

// The store's last record, found by walking the list once per load; the
// load then appends after it directly, so no pointer into the store is kept
// between loads and a long file is not walked once per frame.
FramesList LastOf(FramesList list) {
  if (list == nullptr) return nullptr;
  while (list->Next) list = list->Next;
  return list;
}

// The largest block the heap can hand out now.  The heap's blocks end at
// 65520 bytes, so a frame whose length wraps to 65521..65535 bytes is short of
// memory rather than a fatal allocation.
int32_t LargestBlock() {
  const int32_t avail = rtl::MaxAvail();
  return avail < int32_t(MaxSize) ? avail : int32_t(MaxSize);
}

void Release(FramesList rec) {
  if (rec->FrameData) rtl::FreeMem(rec->FrameData, rec->FrameSize);
  rtl::FreeMem(rec, sizeof(FramesRec));
}

// Reads `count` frames from wherever the file stands; frames longer than
// `limit` bytes are refused.
uint8_t LoadFrames(uint32_t count, int32_t limit) {
  FramesList last = LastOf(StartFrame);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t raw[FrameHeadSize];
    if (!ReadBlock(raw, FrameHeadSize)) return fe_FlicReadError;
    DecodeFrameHead(raw, fhead);

    if (fhead.magic != kFrameMagic && fhead.magic != kPrefixMagic) return fe_NotAFlic;
    if (fhead.length > limit) return fe_InvalidType;

    if (LargestBlock() < 1024) return fe_NotEnoughMemory;
    FramesList rec = new (rtl::GetMem(sizeof(FramesRec))) FramesRec{};
    // Lengths below 16 wrap: the low 16 bits of length - 16.
    rec->FrameSize = uint16_t(uint32_t(fhead.length) - FrameHeadSize);
    rec->Chunks = fhead.chunks;

    if (LargestBlock() < int32_t(rec->FrameSize)) {
      Release(rec);
      return fe_NotEnoughMemory;
    }
    if (rec->FrameSize > 0) {
      rec->FrameData = static_cast<uint8_t*>(rtl::GetMem(rec->FrameSize));
      if (!ReadBlock(rec->FrameData, rec->FrameSize)) {
        Release(rec);
        return fe_FlicReadError;
      }
    }

    rec->Next = nullptr;
    if (last == nullptr) {
      StartFrame = rec;
    } else {
      last->Next = rec;
    }
    last = rec;
  }
  return 0;
}

}  // namespace

#ifdef BRENMOOR_EARLY
uint8_t ReadFrames() { return LoadFrames(head.frames, int32_t(BufSize)); }
#else
uint8_t ReadFrames(uint16_t From, uint16_t Too) {
  const uint16_t Max = Too != 0 ? Too : head.frames;
  if (From < 1 || Max > head.frames || Max < From) return fe_InvalidInPut;
  // From and Max only say how many; reading goes on where the file stands.
  return LoadFrames(uint32_t(Max) - From + 1, int32_t(MaxSize));
}

uint16_t NumberOfFrames() { return head.frames; }
#endif

bool GetBlock(void* Data, uint16_t Size) {
  if (CurrentFrame == nullptr || Offset < 0) return false;
  if (int64_t(Offset) + Size > CurrentFrame->FrameSize) return false;
  if (Size > 0) std::memcpy(Data, CurrentFrame->FrameData + Offset, Size);
  Offset += Size;
  return true;
}

}  // namespace Brenmoor
