// Chunks that replace the whole picture or carry nothing to show.
#include "engine/decoders.h"

namespace Brenmoor {

// Every page in use: page 1, and page 2 of a 400-line picture.
void SetBlack(const Target& to) {
  if (to.page1) std::memset(to.page1, 0, PageBytes(to));
  if (to.lines > to.pageLines && to.page2) std::memset(to.page2, 0, PageBytes(to));
}

// Straight from the frame into each page, whatever the chunk's length says.
// A page the frame cannot fill (GetBlock refuses) keeps what it held.
void CopyUncompressed(const Target& to) {
  if (to.page1) GetBlock(to.page1, uint16_t(kPageSize));
  if (to.lines > to.pageLines && to.page2) GetBlock(to.page2, uint16_t(kPageSize));
}

void Copy(Reader in, const Target& to) {
  for (uint32_t y = 0; y < to.lines && !in.AtEnd(); ++y) {
    uint8_t* page = PageOfLine(to, y);
    if (page == nullptr) return;
    const uint32_t n = in.Left() < to.width ? uint32_t(in.Left()) : to.width;
    std::memcpy(page + LineStart(to, y), in.Bytes(n), n);
  }
}

void ReadMiniOrInfo(uint16_t length) { PassOver(length); }

}  // namespace Brenmoor
