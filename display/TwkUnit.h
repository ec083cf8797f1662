// The display: the two off-screen pages, the 320x200 page copy and the
// tweaked 320x400 mode.  On flat memory a page's "segment" is its base
// address, so every writer addresses a page from its first byte.
#pragma once

#include <cstdint>

namespace TwkUnit {

constexpr uint32_t PageSize = 64000;
using VirScreen = uint8_t[200][320];
using VirScreenPtr = VirScreen*;

extern VirScreenPtr screen21;  // lines 0..199
extern VirScreenPtr screen22;  // lines 200..399, 400-line pictures only
extern uint8_t* s21seg;
extern uint8_t* s22seg;
extern uint16_t s21ofs;
extern uint16_t s22ofs;

// 320x200 presentation
void GoMCGA();
void ClearMCGAPage2();
void CopyPage2_386(const uint8_t* pageseg, uint16_t videoseg);

// 320x400 presentation.  InitTweak returns 0, fe_NotEnoughMemory when a page
// cannot be had (nothing is allocated then), or fe_WrongResolution when the
// tweaked mode could not be switched on.
uint8_t InitTweak();
void TwkClearPage2();
void TwkCopyVir(const uint8_t* sourceseg, uint16_t startpos);
void TwkCopyPage2();

// Releases both pages (each when set) and clears the pointers.
void ReleasePages();

}  // namespace TwkUnit
