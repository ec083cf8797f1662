// The terminal frontend: the picture stream's picture on screen drawn with
// half-block characters in 24-bit colour, one character cell for two pixels
// stacked (upper half in the foreground colour, lower half in the background
// colour), scaled to fit the terminal with the 4:3 shape of the screen kept.
// A terminal that does not say it takes 24-bit colour (COLORTERM truecolor
// or 24bit) gets, for each colour, the one of the 256 colours every
// xterm-like terminal knows that looks nearest (xterm256.cpp); one that
// takes no colour (TERM=dumb, or the user's NO_COLOR) gets no picture at all.
//
// Drawing runs on a thread of its own, woken by the stream (Changed) and
// every tenth of a second to see whether the terminal changed its size, so
// a slow terminal never holds up the program.  Only cells whose colours
// changed since the last picture are written.  While the display is in a
// graphics mode the picture lives on the terminal's alternate screen with the
// cursor hidden; in a text mode the normal screen is back, so what the
// program writes to its console afterwards stays readable in the terminal.
//
// Keys are left to the machine's keyboard, which looks at standard input; it
// also owns the terminal's input modes.
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/pictures/private/frontend.h"
#include "platform/vpc/private/machine.h"
#include "platform/pictures/private/xterm256.h"

namespace vpc::dev {
namespace {

// Leaves the alternate screen, shows the cursor, resets the colours.
constexpr char kRestore[] = "\033[0m\033[?25h\033[?1049l";
constexpr char kEnter[] = "\033[?1049h\033[?25l\033[0m\033[2J";

// Where the frontend writes: the terminal on standard output, opened again
// without blocking (a description of its own, so the shell's stays as it
// is), or standard output itself when it cannot be.
int out_fd = STDOUT_FILENO;

void OpenOutput() {
  if (out_fd != STDOUT_FILENO) return;
  const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && ::isatty(fd)) {
    out_fd = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
}

// Writes everything, through interrupted and partial writes, waiting at
// most `patience_ms` at a time for a terminal that takes nothing (stopped by
// Ctrl+S, or an emulator that hangs): the rest is then dropped, and false
// returned, rather than waited for for ever.  Only async-signal-safe calls:
// Stop() uses it on the signal path.
bool WriteAll(const char* p, size_t n, int patience_ms) {
  while (n > 0) {
    ssize_t w = ::write(out_fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      struct pollfd pfd = {out_fd, POLLOUT, 0};
      int r;
      do {
        r = ::poll(&pfd, 1, patience_ms);
      } while (r < 0 && errno == EINTR);
      if (r <= 0) return false;
      continue;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// A picture may wait for a terminal that is slow; giving the terminal back
// waits a little only.
constexpr int kDrawPatienceMs = 2000;
constexpr int kRestorePatienceMs = 250;
// How often the drawing thread looks at the terminal's size by itself.
constexpr long kSizeLookNs = 100 * 1000 * 1000;

struct Cell {
  uint8_t up[3];
  uint8_t lo[3];
  bool operator==(const Cell& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// The picture's place in the terminal: a w x h pixel image (h even, two
// pixels per cell) whose top left cell is (col0, row0), 0-based.
struct Layout {
  int cols = 0, rows = 0;  // the terminal
  int w = 0, h = 0;
  int col0 = 0, row0 = 0;
  bool operator==(const Layout& o) const {
    return cols == o.cols && rows == o.rows && w == o.w && h == o.h && col0 == o.col0 && row0 == o.row0;
  }
};

// The largest image of the picture's shape (aw:ah, 4:3 for the system's
// sizes) that fits in cols x rows cells, counting a cell as one pixel wide
// and two high (terminal cells are about twice as high as wide); never
// wider than the picture itself.
Layout Fit(int cols, int rows, int srcw, int64_t aw = 4, int64_t ah = 3) {
  Layout l;
  l.cols = cols;
  l.rows = rows;
  if (aw <= 0 || ah <= 0) aw = 4, ah = 3;
  const int64_t g = std::gcd(aw, ah);
  aw /= g, ah /= g;
  int w = cols;
  if (w > srcw) w = srcw;
  if (int64_t(w) * ah / aw > rows * 2) w = int(int64_t(rows) * 2 * aw / ah);
  int h = int(int64_t(w) * ah / aw) & ~1;
  if (w < 1 || h < 2) {
    w = 0;
    h = 0;
  }
  l.w = w;
  l.h = h;
  l.col0 = (cols - w) / 2;
  l.row0 = (rows - h / 2) / 2;
  return l;
}

// Box filter: every target pixel is the mean of the source pixels its area
// covers (at least one).
void Scale(const Picture& src, int w, int h, std::vector<uint8_t>& out) {
  out.assign(size_t(w) * size_t(h) * 3, 0);
  for (int ty = 0; ty < h; ++ty) {
    int y0 = ty * src.height / h, y1 = (ty + 1) * src.height / h;
    if (y1 <= y0) y1 = y0 + 1;
    for (int tx = 0; tx < w; ++tx) {
      int x0 = tx * src.width / w, x1 = (tx + 1) * src.width / w;
      if (x1 <= x0) x1 = x0 + 1;
      uint32_t sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const uint8_t* p = &src.rgb[(size_t(y) * size_t(src.width) + size_t(x0)) * 3];
        for (int x = x0; x < x1; ++x, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      uint32_t n = uint32_t((y1 - y0) * (x1 - x0));
      uint8_t* o = &out[(size_t(ty) * size_t(w) + size_t(tx)) * 3];
      for (int c = 0; c < 3; ++c) o[c] = uint8_t((sum[c] + n / 2) / n);
    }
  }
}

// The note, and while the help is up the keys too, on one line: the
// terminal has no room over its picture for the window's list.
std::string NoteWithHelp() {
  std::string line = PictureNote();
  const std::string help = PictureHelp();
  if (help.empty()) return line;
  std::string keys;
  size_t at = 0;
  while (at < help.size()) {
    size_t end = help.find('\n', at);
    if (end == std::string::npos) end = help.size();
    std::string row = help.substr(at, end - at);
    for (char& c : row)
      if (c == '\t') c = ' ';
    if (!row.empty()) keys += (keys.empty() ? "" : ", ") + row;
    at = end + 1;
  }
  return line + (line.empty() ? "" : "; ") + "keys: " + keys;
}

void TermSize(int& cols, int& rows) {
  struct winsize ws {};
  cols = 80;
  rows = 24;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
}

// 24-bit where the terminal says it takes it, else the 256 colours.
bool TrueColourTerminal() {
  const char* ct = std::getenv("COLORTERM");
  return ct && (std::strcmp(ct, "truecolor") == 0 || std::strcmp(ct, "24bit") == 0);
}

// lead: "38" (foreground) or "48" (background).
void AppendColour(std::string& s, const char* lead, const uint8_t* c, Xterm256* xterm) {
  s += lead;
  if (!xterm) {
    s += ";2;";
    s += std::to_string(c[0]);
    s += ';';
    s += std::to_string(c[1]);
    s += ';';
    s += std::to_string(c[2]);
  } else {
    uint8_t rgb[3];
    s += ";5;";
    s += std::to_string(xterm->Nearest(c, rgb));
  }
}

class TerminalFrontend final : public Frontend {
 public:
  TerminalFrontend() {
    sem_init(&wake_, 0, 0);
    OpenOutput();
  }
  ~TerminalFrontend() override {
    Stop();
    if (worker_.joinable()) worker_.join();
    sem_destroy(&wake_);
  }

  void Start() override {
    if (started_.exchange(true)) return;
    worker_ = std::thread([this] { Run(); });
  }

  void Changed() override {
    if (!pending_.exchange(true)) sem_post(&wake_);
  }

  // Gives the normal screen back before the program's next console line, not
  // when the drawing thread next wakes, so text written right after the mode
  // set is seen.
  void TextModeSet() override {
    dev::Lock lock(draw_);
    std::string out = LeavePicture();
    if (!out.empty()) WriteAll(out.data(), out.size(), kRestorePatienceMs);
  }

  // Safe on the signal path: atomics, sem_post, nanosleep and write only.
  void Stop() override {
    if (stopped_.exchange(true)) return;
    sem_post(&wake_);
    GiveBack();
  }

  // Ctrl+Z.  The drawing thread draws nothing until Resume.
  void Suspend() override {
    if (stopped_.load() || suspended_.exchange(true)) return;
    GiveBack();
  }

  // The picture whole again, on the alternate screen with the cursor hidden
  // (a picture is drawn next time the drawing thread looks; a text mode
  // leaves the normal screen as it is).
  void Resume() override {
    if (stopped_.load()) return;
    suspended_.store(false);
    redraw_.store(true);
    if (!pending_.exchange(true)) sem_post(&wake_);
  }

 private:
  // Lets a picture being written finish, so that the restoring sequence
  // does not land in the middle of it, then leaves the alternate screen.
  // Signals do not reach the drawing thread, but wait a little only.
  void GiveBack() {
    for (int i = 0; i < 100 && busy_.load(); ++i) {
      struct timespec ts = {0, 1000000};
      nanosleep(&ts, nullptr);
    }
    if (shown_.load()) WriteAll(kRestore, sizeof kRestore - 1, kRestorePatienceMs);
  }

  void Run() {
    Picture pic;
    for (;;) {
      // The terminal's size is looked at when nothing else wakes it.
      struct timespec until;
      clock_gettime(CLOCK_MONOTONIC, &until);
      until.tv_nsec += kSizeLookNs;
      if (until.tv_nsec >= 1000000000) {
        until.tv_nsec -= 1000000000;
        ++until.tv_sec;
      }
      while (sem_clockwait(&wake_, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
      }
      dev::Lock lock(draw_);
      busy_.store(true);
      if (stopped_.load()) {
        busy_.store(false);
        return;
      }
      pending_.store(false);
      if (suspended_.load()) {
        busy_.store(false);
        continue;
      }
      if (redraw_.exchange(false)) {
        // Whatever the terminal showed meanwhile: enter again, every cell.
        shown_.store(false);
        looked_ = false;
      }
      // The picture stream shows the same picture and the terminal kept its
      // size: the cells on screen are still right.
      const bool changed = StreamShownPicture(pic, serial_);
      int cols, rows;
      TermSize(cols, rows);
      std::string note = NoteWithHelp();
      if (looked_ && !changed && cols == layout_.cols && rows == layout_.rows && note == note_) {
        busy_.store(false);
        continue;
      }
      looked_ = true;
      if (note != note_) {
        // The line it stood on is blanked and drawn again from the picture.
        note_ = std::move(note);
        cells_.clear();
        blank_note_ = true;
      }
      std::string out = pic.width > 0 && pic.height > 0 ? DrawPicture(pic) : LeavePicture();
      // A picture cut short leaves cells the terminal does not show: the
      // next one is drawn whole.
      if (!out.empty() && !WriteAll(out.data(), out.size(), kDrawPatienceMs)) redraw_.store(true);
      busy_.store(false);
    }
  }

  std::string LeavePicture() {
    if (!shown_.load()) return "";
    shown_.store(false);
    cells_.clear();
    return kRestore;
  }

  std::string DrawPicture(const Picture& pic) {
    int cols, rows;
    TermSize(cols, rows);
    Layout l =
        Fit(cols, rows, pic.width, int64_t(pic.width) * pic.pixel_x, int64_t(pic.height) * pic.pixel_y);
    std::string out;
    if (!shown_.load()) {
      out += kEnter;
      shown_.store(true);
      cells_.clear();
    } else if (!(l == layout_)) {
      out += "\033[0m\033[2J";
      cells_.clear();
    }
    layout_ = l;
    if (blank_note_) {
      out += "\033[" + std::to_string(rows) + ";1H\033[0m\033[2K";
      blank_note_ = false;
    }
    if (l.w == 0) return out;

    Scale(pic, l.w, l.h, scaled_);
    // With 256 colours, cells compare by the colour shown: a change the
    // palette cannot show writes nothing.
    if (!trueColour_)
      for (size_t i = 0; i + 3 <= scaled_.size(); i += 3) xterm_.Nearest(&scaled_[i], &scaled_[i]);
    const int crow = l.h / 2;
    const size_t ncells = size_t(l.w) * size_t(crow);
    const bool fresh = cells_.size() != ncells;
    if (fresh) cells_.assign(ncells, Cell{});

    bool haveColours = false;
    Cell last{};
    for (int r = 0; r < crow; ++r) {
      int nextCol = -1;  // where the cursor stands after the last cell written
      for (int c = 0; c < l.w; ++c) {
        Cell cell;
        std::memcpy(cell.up, &scaled_[(size_t(2 * r) * size_t(l.w) + size_t(c)) * 3], 3);
        std::memcpy(cell.lo, &scaled_[(size_t(2 * r + 1) * size_t(l.w) + size_t(c)) * 3], 3);
        Cell& kept = cells_[size_t(r) * size_t(l.w) + size_t(c)];
        if (!fresh && kept == cell) continue;
        kept = cell;
        if (nextCol != c) {
          out += "\033[";
          out += std::to_string(l.row0 + r + 1);
          out += ';';
          out += std::to_string(l.col0 + c + 1);
          out += 'H';
        }
        bool upSame = haveColours && std::memcmp(last.up, cell.up, 3) == 0;
        bool loSame = haveColours && std::memcmp(last.lo, cell.lo, 3) == 0;
        if (!upSame || !loSame) {
          out += "\033[";
          if (!upSame) AppendColour(out, "38", cell.up, trueColour_ ? nullptr : &xterm_);
          if (!loSame) AppendColour(out, upSame ? "48" : ";48", cell.lo, trueColour_ ? nullptr : &xterm_);
          out += 'm';
        }
        last = cell;
        haveColours = true;
        out += "\xE2\x96\x80";  // U+2580 upper half block
        nextCol = c + 1;
      }
    }
    if (haveColours) out += "\033[0m";
    // The player's note (paused, the keys) on the terminal's last line,
    // over the picture's cells there.
    if (!note_.empty()) {
      out += "\033[" + std::to_string(rows) + ";1H\033[0m\033[2K";
      out.append(note_, 0, size_t(std::max(0, cols - 1)));
    }
    return out;
  }

  sem_t wake_;
  std::thread worker_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> pending_{false};
  std::atomic<bool> busy_{false};
  std::atomic<bool> shown_{false};      // the alternate screen is up
  std::atomic<bool> suspended_{false};  // stopped by Ctrl+Z: draw nothing
  std::atomic<bool> redraw_{false};     // continued: enter and draw every cell
  std::mutex draw_;  // one of the drawing thread's pictures or a text-mode hand-back at a time
  const bool trueColour_ = TrueColourTerminal();
  Xterm256 xterm_;  // the drawing thread's
  // Drawing thread only.
  bool looked_ = false;  // a picture has been drawn since the last redraw
  uint64_t serial_ = 0;  // the stream's picture last taken
  std::string note_;     // the player's note on the last line
  bool blank_note_ = false;
  Layout layout_;
  std::vector<Cell> cells_;
  std::vector<uint8_t> scaled_;
};

}  // namespace

// A terminal whose foreground is someone else (we run in the background)
// is left alone: drawing there would write over their screen.
bool TerminalUsable() {
  if (!::isatty(STDOUT_FILENO)) return false;
  const pid_t fg = ::tcgetpgrp(STDOUT_FILENO);
  return fg < 0 || fg == ::getpgrp();
}

// TERM=dumb: the terminal knows no escape sequences; NO_COLOR (set and not
// empty): the user asks for none.  A picture of half blocks is nothing
// without colours.
bool TerminalColoured(std::string& why) {
  const char* term = std::getenv("TERM");
  const char* noColor = std::getenv("NO_COLOR");
  if (term && std::strcmp(term, "dumb") == 0) {
    why = "the terminal cannot show the picture (TERM=dumb)";
    return false;
  }
  if (noColor && *noColor) {
    why = "the terminal cannot show the picture without colours (NO_COLOR is set)";
    return false;
  }
  return true;
}

std::unique_ptr<Frontend> MakeTerminalFrontend() {
  std::string why;
  if (!TerminalUsable() || !TerminalColoured(why)) return nullptr;
  return std::make_unique<TerminalFrontend>();
}

}  // namespace vpc::dev
