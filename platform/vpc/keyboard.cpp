// The BIOS keyboard buffer and the key sources that feed it: frontends
// (PushKey), test scripts, and standard input, which is only looked at, never
// read, by KeyPressed, so a key left pending stays for the shell.
//
// A resident key handler (SetKeyTap, as a program hooking the keyboard's
// interrupt: a player's keys) sees every key pushed or typed before the
// buffer does.  With one set, standard input is read as keys arrive (on the
// program's thread, whenever it idles or asks for a key), and the keys the
// handler takes never reach the buffer.
//
// A terminal whose foreground is another process group (the program runs in
// the background) is never touched: its modes stay, it is not read.  The one
// exception: a signal's handler gives back the modes this process set.
//
// Not implemented:
// - the keyboard controller (ports 60h, 64h) and IRQ 1: keys reach the
//   buffer directly, nothing a program could hook on vector 9 (the key
//   handler is the host's, not the program's);
// - int 16h beyond 00h, 01h and 05h: no shift states (02h), no extended calls;
// - the buffer's place in the BIOS data area (0040:001A..003D);
// - scan codes for keys typed on standard input: a byte becomes its ASCII
//   code with scan code 0 (cursor keys read with a key handler set are the
//   one exception), and Alt with a key gives 0.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

// The BIOS ring buffer has 16 words and keeps one free: 15 keys.
constexpr size_t kBufferKeys = 15;

struct PollScript {
  uint32_t polls;
  uint16_t key;
};
struct TimeScript {
  uint64_t clock;
  uint16_t key;
};

std::mutex kb_mu;
std::deque<uint16_t> buffer;
std::vector<PollScript> poll_scripts;
std::vector<TimeScript> time_scripts;
// Whether time_scripts holds any, readable without kb_mu: the clock asks at
// every tick, and a lock there cost a simulated playback a tenth of its time.
std::atomic<bool> time_scripted{false};
uint32_t polls = 0;
std::atomic<bool> stdin_on{false};

struct termios saved_termios;
volatile sig_atomic_t termios_saved = 0;

std::atomic<KeyTap> key_tap{nullptr};
int64_t last_look_ns = 0;  // program's thread: standard input looked at last
uint32_t services = 0;     // program's thread: WaitService(true) calls

// Not a terminal at all, or not one whose foreground is another process
// group: tcgetpgrp fails for a terminal that is not the controlling one,
// where setting modes or reading stops nobody.
bool OwnsTerminal(int fd) {
  if (!::isatty(fd)) return true;
  const pid_t fg = ::tcgetpgrp(fd);
  return fg < 0 || fg == ::getpgrp();
}

int64_t SteadyNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A key from a frontend or standard input: the key handler's, when it takes
// it; the program looks again at its wait, as a key's interrupt wakes a
// halted processor.
bool Tapped(uint16_t key) {
  const KeyTap tap = key_tap.load();
  if (!tap || !tap(key)) return false;
  dev::ClockWakeWaiter();
  return true;
}

void ReleaseByTime(uint64_t now);

// The clock gives scripted keys their turn only while some wait.
void SetTimeScripted(bool on) {
  if (time_scripted.exchange(on) != on) dev::SetClockTickHook(on ? &ReleaseByTime : nullptr);
}

void PutLocked(uint16_t key) {
  if (buffer.size() < kBufferKeys) buffer.push_back(key);  // full: the BIOS beeps
}

void ReleaseByTimeLocked(uint64_t now) {
  for (auto it = time_scripts.begin(); it != time_scripts.end();) {
    if (it->clock <= now) {
      PutLocked(it->key);
      it = time_scripts.erase(it);
    } else {
      ++it;
    }
  }
  SetTimeScripted(!time_scripts.empty());
}

void ReleaseByPollsLocked() {
  for (auto it = poll_scripts.begin(); it != poll_scripts.end();) {
    if (it->polls <= polls) {
      PutLocked(it->key);
      it = poll_scripts.erase(it);
    } else {
      ++it;
    }
  }
}

bool StdinWaiting() {
  if (!stdin_on.load() || !OwnsTerminal(0)) return false;
  int n = 0;
  return ::ioctl(0, FIONREAD, &n) == 0 && n > 0;
}

// A terminal's key as the BIOS would report it: a byte as its ASCII code, an
// escape sequence (arrows, function keys) as one key.
uint16_t SequenceKey(char final) {
  switch (final) {
    case 'A':
      return 0x4800;
    case 'B':
      return 0x5000;
    case 'C':
      return 0x4D00;
    case 'D':
      return 0x4B00;
    case 'H':
      return 0x4700;
    case 'F':
      return 0x4F00;
    default:
      return 0x0100;
  }
}

// A key handler set: the bytes waiting on standard input become keys.  An Esc
// that ends what was read is the Esc key; one followed by '[' or 'O' starts a
// sequence, one followed by another byte is that byte with Alt.
void ReadTerminalKeys() {
  if (!StdinWaiting()) return;
  unsigned char buf[64];
  int n = 0;
  if (::ioctl(0, FIONREAD, &n) != 0 || n <= 0) return;
  ssize_t got = ::read(0, buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf);
  for (ssize_t i = 0; i < got; ++i) {
    uint16_t key = buf[i];
    if (buf[i] == 0x1B && i + 1 < got) {
      if (buf[i + 1] == '[' || buf[i + 1] == 'O') {
        ssize_t j = i + 2;
        while (j < got && !(buf[j] >= 0x40 && buf[j] <= 0x7E)) ++j;
        key = SequenceKey(j < got ? char(buf[j]) : 0);
        // Home and End as ESC [ 1 ~ (7 ~) and ESC [ 4 ~ (8 ~).
        if (j < got && buf[j] == '~' && j == i + 3) {
          const char n = char(buf[i + 2]);
          if (n == '1' || n == '7') key = 0x4700;
          if (n == '4' || n == '8') key = 0x4F00;
        }
        // Shift with an arrow (ESC [ 1 ; 2 C): the shifted cursor pad's code.
        if (j < got && j >= i + 4 && buf[j - 2] == ';' && buf[j - 1] == '2' &&
            (key == 0x4D00 || key == 0x4B00))
          key = key == 0x4D00 ? 0x4D36 : 0x4B34;
        i = j;
      } else {
        key = 0;  // Alt and a key: the BIOS gives no ASCII code
        ++i;
      }
    }
    if (Tapped(key)) continue;
    dev::Lock lk(kb_mu);
    PutLocked(key);
  }
}

void ReleaseByTime(uint64_t now) {
  if (!time_scripted.load(std::memory_order_relaxed)) return;
  dev::Lock lk(kb_mu);
  ReleaseByTimeLocked(now);
}

// At every wait while a key handler is set: standard input at most once a
// millisecond.  Where the waits come thousands of times a millisecond (a
// simulated clock's ticks) even the time is read at every 64th only: read
// at every one it cost a simulated playback a sixth of its time.
void WaitService(bool often) {
  if (often && (++services & 63) != 0) return;
  const int64_t now = SteadyNs();
  if (now - last_look_ns >= 1000000) {
    last_look_ns = now;
    ReadTerminalKeys();
  }
}

}  // namespace

namespace dev {

void KeyboardReset() {
  key_tap.store(nullptr);
  dev::SetClockWaitHook(nullptr);
  dev::Lock lk(kb_mu);
  buffer.clear();
  poll_scripts.clear();
  time_scripts.clear();
  SetTimeScripted(false);
  polls = 0;
}

void KeyboardPowerOn(bool use_stdin) {
  stdin_on.store(use_stdin);
  // Powered on again without keys from the terminal: its modes go back.
  if (!use_stdin && termios_saved) {
    KeyboardRestoreTerminal();
    termios_saved = 0;
  }
  // In the background the terminal belongs to someone else: setting its
  // modes would stop the process (SIGTTOU).
  if (!use_stdin || !::isatty(0) || termios_saved || !OwnsTerminal(0)) return;
  struct termios t;
  if (::tcgetattr(0, &t) != 0) return;
  saved_termios = t;
  termios_saved = 1;
  KeyboardRetakeTerminal();
}

void KeyboardRestoreTerminal() {
  if (!termios_saved) return;
  // The modes this process set go back also when the shell has taken the
  // terminal first (a shell in between that stopped or died at once), but
  // only where that cannot stop the process: the signal handlers hold
  // SIGTTOU.
  sigset_t held;
  const bool ttouHeld = pthread_sigmask(SIG_BLOCK, nullptr, &held) == 0 && sigismember(&held, SIGTTOU) == 1;
  if (OwnsTerminal(0) || ttouHeld) ::tcsetattr(0, TCSANOW, &saved_termios);
}

bool KeyboardStdinKeys() {
  if (!stdin_on.load() || !OwnsTerminal(0)) return false;
  int n = 0;
  return ::ioctl(0, FIONREAD, &n) == 0;
}

void KeyboardRetakeTerminal() {
  if (!termios_saved || !OwnsTerminal(0)) return;
  // Keys count when typed, not when Enter is pressed, and are not echoed
  // over the picture.  Ctrl+S and Ctrl+Q are keys like any other: as the
  // terminal's flow control a Ctrl+S would stop every write to it, the
  // picture's and the one that gives the terminal back at the end.
  struct termios t = saved_termios;
  t.c_lflag &= ~(ICANON | ECHO);
  t.c_iflag &= ~tcflag_t(IXON);
  ::tcsetattr(0, TCSANOW, &t);
}

bool KeyTapSet() { return key_tap.load() != nullptr; }

}  // namespace dev

bool KeyPressed() {
  dev::EnsurePowerOn();
  dev::WaitTurns(false, false);
  {
    dev::Lock lk(kb_mu);
    ++polls;
    ReleaseByPollsLocked();
    ReleaseByTimeLocked(dev::ClockNow());
    if (!buffer.empty()) return true;
  }
  // With a key handler set, what waits on standard input goes through it
  // first: a player's key (q, >) that came since the last wait is none of
  // the program's.
  if (key_tap.load()) {
    ReadTerminalKeys();
    dev::Lock lk(kb_mu);
    return !buffer.empty();
  }
  return StdinWaiting();
}

uint16_t ReadKey() {
  dev::EnsurePowerOn();
  // A key a wait's turn stores (a player's quit) is there at once.
  dev::WaitTurns(false, false);
  for (;;) {
    {
      dev::Lock lk(kb_mu);
      ReleaseByTimeLocked(dev::ClockNow());
      if (!buffer.empty()) {
        uint16_t k = buffer.front();
        buffer.pop_front();
        return k;
      }
    }
    // With a key handler set, Idle reads standard input into the buffer.
    if (!key_tap.load() && StdinWaiting()) {
      unsigned char c;
      if (::read(0, &c, 1) == 1) return c;
    }
    Idle();
  }
}

void PushKey(uint16_t key) {
  dev::EnsurePowerOn();
  if (Tapped(key)) return;
  dev::Lock lk(kb_mu);
  PutLocked(key);
}

bool StoreKey(uint16_t key) {
  dev::EnsurePowerOn();
  dev::Lock lk(kb_mu);
  if (buffer.size() >= kBufferKeys) return false;
  buffer.push_back(key);
  return true;
}

void SetKeyTap(KeyTap tap) {
  dev::EnsurePowerOn();
  key_tap.store(tap);
  dev::SetClockWaitHook(tap ? &WaitService : nullptr);
}

void ScriptKeyAfterPolls(uint32_t n, uint16_t key) {
  dev::EnsurePowerOn();
  dev::Lock lk(kb_mu);
  poll_scripts.push_back({n, key});
}

void DropKeyScripts() {
  dev::EnsurePowerOn();
  dev::Lock lk(kb_mu);
  poll_scripts.clear();
  time_scripts.clear();
  SetTimeScripted(false);
}

void ScriptKeyAt(uint64_t clock, uint16_t key) {
  dev::EnsurePowerOn();
  dev::Lock lk(kb_mu);
  time_scripts.push_back({clock, key});
  SetTimeScripted(true);
}

void KeyboardUseStdin(bool on) {
  dev::EnsurePowerOn();
  stdin_on.store(on);
}

bool StdinKeys() {
  dev::EnsurePowerOn();
  return dev::KeyboardStdinKeys();
}

uint32_t KeyPolls() {
  dev::EnsurePowerOn();
  dev::Lock lk(kb_mu);
  return polls;
}

}  // namespace vpc
