// The one progress bar zplay draws on a terminal: loading a long file, and
// an export under way.
#ifndef TOOLS_ZPLAY_PROGRESS_H
#define TOOLS_ZPLAY_PROGRESS_H

#include <cstdint>
#include <string>

namespace zplay {

struct ProgressBar {
  bool drawn = false;
};

// "\rLABEL [###....]COUNT" on standard error: `done` of `total` filled, the
// line as wide as the terminal is now but for its last column (writing
// there wraps the line on some terminals, and \r then redraws on the next
// one).  COUNT follows the bar: " 12/90", " 42%".
void DrawProgress(ProgressBar& bar, const char* label, uint64_t done, uint64_t total,
                  const std::string& count);

// Blanks the bar's line, when one was drawn: spaces rather than an erase
// sequence, which a dumb terminal does not know.
void ClearProgress(ProgressBar& bar);

}  // namespace zplay

#endif
