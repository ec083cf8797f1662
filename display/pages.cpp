// The off-screen pages and the 320x200 presentation.
#include <cstring>

#include "display/TwkUnit.h"
#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"

namespace TwkUnit {

VirScreenPtr screen21 = nullptr;
VirScreenPtr screen22 = nullptr;
uint8_t* s21seg = nullptr;
uint8_t* s22seg = nullptr;
uint16_t s21ofs = 0;
uint16_t s22ofs = 0;

void GoMCGA() { vpc::BiosSetMode(0x13); }

void ClearMCGAPage2() {
  if (screen21) std::memset(screen21, 0, PageSize);
}

// One block move of the whole page; mode 13h video memory is linear.
void CopyPage2_386(const uint8_t* pageseg, uint16_t videoseg) {
  (void)videoseg;  // the machine has one video memory, at A000h
  if (pageseg) vpc::VideoWrite(0, pageseg, PageSize);
}

void ReleasePages() {
  if (screen21) rtl::FreeMem(screen21, PageSize);
  if (screen22) rtl::FreeMem(screen22, PageSize);
  screen21 = screen22 = nullptr;
  s21seg = s22seg = nullptr;
  s21ofs = s22ofs = 0;
}

}  // namespace TwkUnit
