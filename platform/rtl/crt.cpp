// The console layer: text goes to standard output and to the machine's
// 80x25 text screen, which is what the program's screen shows.
#include "platform/rtl/crt.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"

namespace rtl {

uint8_t LastMode = CO80;

namespace {

constexpr char kClearEscape[] = "\x1b[H\x1b[2J";

// A reader that went away (a closed pipe) is a failed write like any other:
// with SIGPIPE held back the write reports EPIPE, and the run-time error runs
// the exit chain instead of the signal ending the process on the spot.
void WriteOut(const char* s, size_t n) {
  sigset_t pipeSet, saved;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &saved);
  bool failed = false;
  while (n > 0) {
    ssize_t w = ::write(1, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed = true;
      break;
    }
    s += w;
    n -= size_t(w);
  }
  // On failure it stays held (the raised one pending): the end that follows
  // may flush buffered output into the same pipe, and that must not replace
  // the error status.
  if (failed) RunError(101);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// A terminal that shows our output is cleared with it; a file or pipe gets
// no control bytes.
void ClearTerminal() {
  if (::isatty(1)) WriteOut(kClearEscape, sizeof kClearEscape - 1);
}

bool IsTextMode(uint8_t m) { return m <= CO80 || m == Mono; }

}  // namespace

void CrtInit() {
  if (!IsTextMode(vpc::BiosGetMode())) vpc::BiosSetMode(CO80);
  LastMode = vpc::BiosGetMode();
}

void ClrScr() {
  vpc::TextClear();
  ClearTerminal();
}

void Write(const std::string& text) {
  WriteOut(text.data(), text.size());
  vpc::TextWrite(text.data(), text.size());
}

void WriteLn(const std::string& text) { Write(text + "\r\n"); }

void WriteLn(int32_t number) { WriteLn(std::to_string(number)); }

void TextMode(uint8_t mode) {
  vpc::BiosSetMode(mode);
  ClearTerminal();
}

bool KeyPressed() { return vpc::KeyPressed(); }

uint16_t ReadKey() { return vpc::ReadKey(); }

}  // namespace rtl
