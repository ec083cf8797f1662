// The display: it owns the two off-screen pages, sets them up for a picture
// of 200 or 400 lines, clears, presents and releases them.  On flat memory a
// page's "segment" is its base address, so every writer addresses a page from
// its first byte.
#pragma once

#include <cstdint>

#include "display/results.h"

namespace TwkUnit {

constexpr uint32_t kPageSize = 64000;
constexpr uint32_t kLineBytes = 320;
constexpr uint32_t kPageLines = 200;
using VirScreen = uint8_t[200][320];
using VirScreenPtr = VirScreen*;

extern VirScreenPtr screen21;  // lines 0..199
extern VirScreenPtr screen22;  // lines 200..399, 400-line pictures only
extern uint8_t* s21seg;
extern uint8_t* s22seg;

// What a decoder writes into: the pages, the picture's line count and the
// pages' shape, taken once per chunk.  A page holds `pageLines` lines of
// `width` bytes; line y lies on page1 below line pageLines and on page2 from
// it (byte (y mod pageLines) * width + x); no line at or past `lines` is
// written, and page2 is nullptr for a picture of one page.  The display's
// pages are 320 wide and 200 lines high; a picture of any other size is one
// page of its own size.
struct Target {
  uint8_t* page1 = nullptr;
  uint8_t* page2 = nullptr;
  uint32_t lines = 0;
  uint32_t width = kLineBytes;
  uint32_t pageLines = kPageLines;
  // Byte-run lines end at the picture's width, their packet count byte
  // passed over (a line wider than 320 may take more than 255 packets, and
  // other tools write the count modulo 256 or not at all).  The system's
  // pages count packets.
  bool widthRuns = false;
};

// ---- the pages as one unit (what the engine asks for)
// Switches the mode for `height` and sets up, clears and presents its pages:
// 200 lines, mode 13h and page 1; 400 lines, the tweaked mode and both pages.
// Returns 0, fe_NotEnoughMemory (for 200 lines after the mode switch),
// fe_WrongResolution for any other height (nothing touched), or what
// InitTweak returns.
uint8_t SetUpPages(uint16_t height);
// The pages set up last, and their line count (0 before any set-up).
Target Pages();
// The whole picture to video memory: page 1 in mode 13h, both pages in the
// tweaked mode.
void PresentPages();
// Releases both pages (each when set) and clears the pointers.
void ReleasePages();

// ---- 320x200 presentation
void GoMCGA();
void ClearMCGAPage2();
void CopyPage2_386(const uint8_t* pageseg, uint16_t videoseg);

// ---- 320x400 presentation.  InitTweak returns 0, fe_NotEnoughMemory when a
// page cannot be had (nothing is allocated then), or fe_WrongResolution when
// the tweaked mode could not be switched on.
uint8_t InitTweak();
void TwkClearPage2();
void TwkCopyVir(const uint8_t* sourceseg, uint16_t startpos);
void TwkCopyPage2();

}  // namespace TwkUnit
