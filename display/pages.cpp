// The off-screen pages, their set-up for both heights, and the 320x200
// presentation.
#include <cstring>

#include "display/TwkUnit.h"
#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"

namespace TwkUnit {

VirScreenPtr screen21 = nullptr;
VirScreenPtr screen22 = nullptr;
uint8_t* s21seg = nullptr;
uint8_t* s22seg = nullptr;

namespace {

// The height the pages were set up for; 0 while there are none.
uint32_t pagelines = 0;

// Page 1 for the 320x200 mode.  A page left by an earlier playback of this
// file is used again rather than lost under a new one.
uint8_t SetUpMCGA() {
  GoMCGA();
  if (screen21 == nullptr) {
    if (rtl::MaxAvail() < int32_t(kPageSize)) return Brenmoor::fe_NotEnoughMemory;
    screen21 = static_cast<VirScreenPtr>(rtl::GetMem(kPageSize));
    s21seg = reinterpret_cast<uint8_t*>(screen21);
  }
  ClearMCGAPage2();
  CopyPage2_386(s21seg, vpc::kSegA000);
  return 0;
}

uint8_t SetUpTweak() {
  // InitTweak gives back the pages of an earlier playback itself.
  const uint8_t B = InitTweak();
  if (B != 0) return B;
  TwkClearPage2();
  TwkCopyPage2();
  return 0;
}

}  // namespace

uint8_t SetUpPages(uint16_t height) {
  uint8_t B;
  switch (height) {
    case 200:
      B = SetUpMCGA();
      break;
    case 400:
      B = SetUpTweak();
      break;
    default:
      return Brenmoor::fe_WrongResolution;
  }
  if (B == 0) pagelines = height;
  return B;
}

Target Pages() { return {s21seg, pagelines > kPageLines ? s22seg : nullptr, pagelines}; }

void PresentPages() {
  if (pagelines == 400) {
    TwkCopyPage2();
  } else {
    CopyPage2_386(s21seg, vpc::kSegA000);
  }
}

void GoMCGA() { vpc::BiosSetMode(0x13); }

void ClearMCGAPage2() {
  if (screen21) std::memset(screen21, 0, kPageSize);
}

// One block move of the whole page; mode 13h video memory is linear.
void CopyPage2_386(const uint8_t* pageseg, uint16_t videoseg) {
  // The system's rule: the copy always goes to the one video memory at
  // A000h, whatever segment it is handed.
  (void)videoseg;
  if (pageseg) vpc::VideoWrite(0, pageseg, kPageSize);
}

void ReleasePages() {
  if (screen21) rtl::FreeMem(screen21, kPageSize);
  if (screen22) rtl::FreeMem(screen22, kPageSize);
  screen21 = screen22 = nullptr;
  s21seg = s22seg = nullptr;
  pagelines = 0;
}

}  // namespace TwkUnit
