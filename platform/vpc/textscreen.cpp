// The 80x25 text screen the console writes to, as the BIOS teletype keeps it:
// CR to column 0, LF one row down, BS one column back, wrap at column 80,
// scroll up at the bottom.
#include <cstring>
#include <mutex>

#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

std::mutex text_mu;
char text_cells[kTextRows][kTextCols];
int text_row = 0, text_col = 0;

void ClearLocked() {
  std::memset(text_cells, ' ', sizeof text_cells);
  text_row = text_col = 0;
}

void LineFeedLocked() {
  if (++text_row < kTextRows) return;
  std::memmove(text_cells[0], text_cells[1], sizeof text_cells - kTextCols);
  std::memset(text_cells[kTextRows - 1], ' ', kTextCols);
  text_row = kTextRows - 1;
}

struct TextInit {
  TextInit() { ClearLocked(); }
} text_init;

}  // namespace

namespace dev {
void TextReset() {
  dev::Lock lk(text_mu);
  ClearLocked();
}
}  // namespace dev

void TextClear() {
  dev::EnsurePowerOn();
  dev::TextReset();
}

void TextWrite(const char* s, size_t n) {
  dev::EnsurePowerOn();
  if (!s) return;
  dev::Lock lk(text_mu);
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    switch (c) {
      case '\r':
        text_col = 0;
        break;
      case '\n':
        LineFeedLocked();
        break;
      case '\b':
        if (text_col > 0) --text_col;
        break;
      case '\a':
        break;
      default:
        if (text_col >= kTextCols) {
          text_col = 0;
          LineFeedLocked();
        }
        text_cells[text_row][text_col++] = c;
    }
  }
}

std::string TextRow(int row) {
  dev::EnsurePowerOn();
  if (row < 0 || row >= kTextRows) return {};
  dev::Lock lk(text_mu);
  std::string s(text_cells[row], kTextCols);
  size_t end = s.find_last_not_of(' ');
  s.resize(end == std::string::npos ? 0 : end + 1);
  return s;
}

}  // namespace vpc
