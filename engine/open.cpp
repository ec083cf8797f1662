// Opening a FLIC file and the reader through which every byte of it comes.
#include <string>

#include "engine/Brenmoor.h"

namespace Brenmoor {

bool ReadBlock(void* Data, uint16_t Size) {
  uint32_t got = 0;
  rtl::BlockRead(flicfile, Data, Size, &got);
  // Always ask, so a short read leaves no error behind for the next file call.
  const int err = rtl::IOResult();
  return err == 0 && got == Size;
}

uint8_t InitFlic(const uint8_t* fn) {
  // Copied first: the caller's string may go away once we return.
  std::string name;
  if (fn) name.assign(reinterpret_cast<const char*>(fn + 1), fn[0]);

  // A host that opens the next file without DoneFlic would otherwise lose the
  // earlier file's handle, buffer and frames.
  if (flicopen || data || StartFrame) DoneFlic();

  // Reading only: files on read-only media or owned by someone else must open.
  rtl::Assign(flicfile, name);
  rtl::Reset(flicfile);
  if (rtl::IOResult() != 0) return fe_FileNotFound;
  flicopen = true;

  uint8_t raw[kFliHeadSize];
  if (!ReadBlock(raw, kFliHeadSize)) return fe_FlicReadError;
  DecodeFLIHead(raw, head);
  filespeed = head.speed;

  if (head.magic != kFliMagic && head.magic != kFlcMagic) return fe_NotAFlic;

  if (rtl::MaxAvail() < int32_t(BufSize)) return fe_NotEnoughMemory;
  data = static_cast<uint8_t*>(rtl::GetMem(BufSize, kBufSlack));

  StartFrame = nullptr;
  return 0;
}

}  // namespace Brenmoor
