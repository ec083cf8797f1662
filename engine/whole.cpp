// Chunks that replace the whole picture or carry nothing to show.
#include "engine/chunkio.h"

namespace Brenmoor {

void SetBlack() {
  if (head.height == 400) {
    TwkUnit::TwkClearPage2();
  } else if (TwkUnit::screen21) {
    std::memset(TwkUnit::screen21, 0, TwkUnit::PageSize);
  }
}

// Straight from the frame into each page.  A page the frame cannot fill
// (GetBlock refuses) keeps what it held.
void CopyUncompressed() {
  if (TwkUnit::s21seg) GetBlock(TwkUnit::s21seg, uint16_t(TwkUnit::PageSize));
  if (head.height == 400 && TwkUnit::s22seg) GetBlock(TwkUnit::s22seg, uint16_t(TwkUnit::PageSize));
}

void ReadMiniOrInfo(uint16_t length) { PassOver(length); }

}  // namespace Brenmoor
