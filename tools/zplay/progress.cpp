/*
 * Draws a one-line bar on standard error, measuring the terminal anew at each call, and blanks it
 * again only if the ProgressBar says one was drawn.
 */
#include "tools/zplay/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zplay {

namespace {

int StderrColumns() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

void DrawProgress(ProgressBar& bar, const char* label, uint64_t done, uint64_t total,
                  const std::string& count) {
  const int room = StderrColumns() - 1 - int(std::strlen(label)) - int(sizeof " []" - 1) - int(count.size());
  std::string line;
  // With fewer than four cells the bar is left out and only label and count appear.
  if (room >= 4) {
    const uint64_t width = uint64_t(room);
    // With room for 65 cells, 42 of 100 fills 27. A `done` beyond `total` is capped, and a zero
    // `total` shows a full bar.
    const uint64_t filled = total ? (done < total ? done : total) * width / total : width;
    line.append(" [").append(size_t(filled), '#').append(size_t(width - filled), '.').append("]");
  }
  std::fprintf(stderr, "\r%s%s%s", label, line.c_str(), count.c_str());
  std::fflush(stderr);
  bar.drawn = true;
}

void ClearProgress(ProgressBar& bar) {
  if (!bar.drawn) return;
  std::fprintf(stderr, "\r%s\r", std::string(size_t(StderrColumns() - 1), ' ').c_str());
  std::fflush(stderr);
  bar.drawn = false;
}

}  // namespace zplay
