// The BIOS keyboard buffer and the key sources that feed it: frontends
// (PushKey), test scripts, and standard input, which is only looked at, never
// read, by KeyPressed, so a key left pending stays for the shell.
//
// With the player keys on (a host's choice) q, Esc and Ctrl+C ask to quit
// and space or p pause the clock wherever the program is; . (and Right while
// paused) lets the clock run to the next picture and pauses again; ? and h
// show the keys (PlayerNote) for a few seconds; f is the window's (full
// screen) and nothing here.  Standard input is then read as keys arrive (on
// the program's thread, whenever it idles or asks for a key), and those keys
// never reach the buffer.
//
// A terminal whose foreground is another process group (the program runs in
// the background) is never touched: its modes stay, it is not read.  The one
// exception: a signal's handler gives back the modes this process set.
//
// Not implemented:
// - the keyboard controller (ports 60h, 64h) and IRQ 1: keys reach the
//   buffer directly, nothing a program could hook on vector 9;
// - int 16h beyond 00h and 01h: no shift states (02h), no extended calls;
// - the buffer's place in the BIOS data area (0040:001A..003D);
// - scan codes for keys typed on standard input: a byte becomes its ASCII
//   code with scan code 0 (cursor keys with the player keys on are the one
//   exception), and Alt with a key gives 0.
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

#include "platform/vpc/private/frontend.h"
#include "platform/vpc/private/machine.h"
#ifdef __EMSCRIPTEN__
#include "platform/vpc/private/page_clock.h"
#endif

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

std::atomic<bool> player_keys{false};
// A quit asked for by a key and not yet carried out: -1 none, 0 a plain end,
// else the signal whose end it is (Ctrl+C: SIGINT).
std::atomic<int> quit_asked{-1};
// A step: the clock runs until the picture version moves from `step_from`,
// and is held again at the program's next wait.
std::atomic<bool> stepping{false};
std::atomic<uint64_t> step_from{0};
// The keys' help shows until then (steady ns); 0: not shown.
std::atomic<int64_t> help_until{0};
constexpr int64_t kHelpNs = int64_t(4) * 1000 * 1000 * 1000;
constexpr const char kHelp[] =
    "keys: q quit, space/p pause, . or Right (paused) next picture, f full screen, ? or h these keys";
int64_t last_look_ns = 0;  // program's thread: standard input looked at last
uint32_t services = 0;     // program's thread: KeyboardService(true) calls
// Inside a QuitUnwinds: a quit is thrown out of this thread's idle or key test.
constinit thread_local int quit_unwinds __attribute__((tls_model("initial-exec"))) = 0;
// A stop asked from outside (AskStop): the token of the playback it is for,
// 0 none; and the token of the playback in progress.
std::atomic<uint64_t> stop_for{0};
std::atomic<uint64_t> playback_token{0};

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

enum class Action { Key, Quit, Interrupt, Pause, Step, Help, Window };

Action Classify(uint16_t key) {
  switch (key & 0xFF) {
    case 'q':
    case 'Q':
    case 0x1B:
      return Action::Quit;
    case 0x03:
      return Action::Interrupt;
    case ' ':
    case 'p':
    case 'P':
      return Action::Pause;
    case '.':
      return Action::Step;
    case '?':
    case 'h':
    case 'H':
      return Action::Help;
    case 'f':
    case 'F':
      return Action::Window;
    case 0:
      // Right (its scan code with no ASCII code) steps only while paused
      // (or stepping); playing, it is a key like any other.
      if (key == 0x4D00 && (dev::ClockHeld() || stepping.load())) return Action::Step;
      return Action::Key;
    default:
      return Action::Key;
  }
}

void Step() {
  step_from.store(PictureVersion());
  stepping.store(true);
  if (dev::ClockHeld()) dev::ClockHold(false);
}

// A player key from any key source; false when it is an ordinary key.
bool TakePlayerKey(uint16_t key) {
  if (!player_keys.load()) return false;
  switch (Classify(key)) {
    case Action::Key:
      return false;
    case Action::Quit:
      quit_asked.store(0);
      break;
    case Action::Interrupt:
      quit_asked.store(SIGINT);
      break;
    case Action::Pause:
      // During a step the clock runs: pausing then means playing on.
      if (stepping.exchange(false))
        dev::ClockHold(false);
      else
        dev::ClockHold(!dev::ClockHeld());
      break;
    case Action::Step:
      Step();
      break;
    case Action::Help:
      help_until.store(SteadyNs() + kHelpNs);
      break;
    case Action::Window:
      break;  // the window toggles full screen itself
  }
  // The terminal draws the note when woken; the window looks by itself.
  dev::FrontendRetrace();
  // The program's thread may sleep in a wait: it looks again now.
  dev::ClockWakeWaiter();
  return true;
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
  time_scripted.store(!time_scripts.empty());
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

// Player keys on: the bytes waiting on standard input become keys.  An Esc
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
        i = j;
      } else {
        key = 0;  // Alt and a key: the BIOS gives no ASCII code
        ++i;
      }
    }
    if (TakePlayerKey(key)) continue;
    dev::Lock lk(kb_mu);
    PutLocked(key);
  }
}

}  // namespace

namespace dev {

void KeyboardReset() {
  player_keys.store(false);
  quit_asked.store(-1);
  stepping.store(false);
  help_until.store(0);
  if (dev::ClockHeld()) dev::ClockHold(false);
  dev::Lock lk(kb_mu);
  buffer.clear();
  poll_scripts.clear();
  time_scripts.clear();
  time_scripted.store(false);
  polls = 0;
}

void KeyboardClockTick(uint64_t now) {
  if (!time_scripted.load(std::memory_order_relaxed)) return;
  dev::Lock lk(kb_mu);
  ReleaseByTimeLocked(now);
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

namespace {

void KeyboardServiceSlow(bool often);

}  // namespace

namespace {

__attribute__((noinline)) void StopIfAsked() {
  uint64_t want = stop_for.load();
  if (want == 0 || quit_unwinds == 0) return;
  if (want != playback_token.load()) {
    stop_for.compare_exchange_strong(want, 0);  // for a playback that is over
    return;
  }
  if (!stop_for.compare_exchange_strong(want, 0)) return;
  if (dev::ClockHeld()) dev::ClockHold(false);
  throw QuitAsked{SIGINT};
}

}  // namespace

// At every tick of a simulated wait: most often there is nothing to do, and
// that is told by a few loads before the rest is called.
void KeyboardService(bool often) {
  if (stop_for.load(std::memory_order_relaxed) != 0) StopIfAsked();
  if (!player_keys.load(std::memory_order_relaxed)) return;
  if (often && ((services + 1) & 63) != 0 && quit_asked.load(std::memory_order_relaxed) < 0 &&
      !stepping.load(std::memory_order_relaxed) && help_until.load(std::memory_order_relaxed) == 0 &&
      !dev::ClockHeld()) {
    ++services;
    return;
  }
  KeyboardServiceSlow(often);
}

namespace {

__attribute__((noinline)) void KeyboardServiceSlow(bool often) {
  for (;;) {
    StopIfAsked();  // also while paused
    // Standard input at most once a millisecond.  Where the idles come
    // thousands of times a millisecond even the time is read at every 64th
    // only: read at every idle it cost a simulated playback a sixth of its
    // time.
    if (!often || (++services & 63) == 0) {
      const int64_t now = SteadyNs();
      if (now - last_look_ns >= 1000000) {
        last_look_ns = now;
        ReadTerminalKeys();
      }
    }
    // Carried out where a caller can return from it, else left for the key
    // test to see; never by ending the process.
    // Looked at before it is taken: this runs at every tick of a simulated
    // wait, where an exchange each time was a tenth of the playback.
    if (quit_unwinds > 0) {
      const int q = quit_asked.load(std::memory_order_relaxed) < 0 ? -1 : quit_asked.exchange(-1);
      if (q >= 0) {
        if (dev::ClockHeld()) dev::ClockHold(false);
        throw QuitAsked{q};
      }
    } else if (quit_asked.load() >= 0) {
      return;
    }
    // A step is over once a new picture is up: the clock stands at this wait.
    if (stepping.load() && PictureVersion() != step_from.load()) {
      stepping.store(false);
      dev::ClockHold(true);
      dev::FrontendRetrace();
    }
    if (const int64_t until = help_until.load(); until != 0 && SteadyNs() >= until) {
      help_until.store(0);
      dev::FrontendRetrace();
    }
    if (!dev::ClockHeld()) return;
      // Paused: nothing moves until a key says so.
#ifdef __EMSCRIPTEN__
    dev::PageNap(10);  // the page brings that key meanwhile
#else
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
#endif
    often = false;
  }
}

}  // namespace

void KeyboardQuitForLostDisplay() {
  if (!player_keys.load()) return;
  quit_asked.store(QuitAsked::kLostDisplay);
  dev::ClockWakeWaiter();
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

}  // namespace dev

QuitUnwinds::QuitUnwinds() { ++quit_unwinds; }
QuitUnwinds::~QuitUnwinds() { --quit_unwinds; }

bool KeyPressed() {
  dev::EnsurePowerOn();
  dev::KeyboardService();
  if (quit_asked.load() >= 0) return true;
  {
    dev::Lock lk(kb_mu);
    ++polls;
    ReleaseByPollsLocked();
    ReleaseByTimeLocked(dev::ClockNow());
    if (!buffer.empty()) return true;
  }
  return StdinWaiting();
}

uint16_t ReadKey() {
  dev::EnsurePowerOn();
  for (;;) {
    if (const int q = quit_asked.exchange(-1); q >= 0) return q == SIGINT ? 0x2E03 : 0x011B;
    {
      dev::Lock lk(kb_mu);
      ReleaseByTimeLocked(dev::ClockNow());
      if (!buffer.empty()) {
        uint16_t k = buffer.front();
        buffer.pop_front();
        return k;
      }
    }
    // With the player keys on, Idle reads standard input into the buffer.
    if (!player_keys.load() && StdinWaiting()) {
      unsigned char c;
      if (::read(0, &c, 1) == 1) return c;
    }
    Idle();
  }
}

void PushKey(uint16_t key) {
  dev::EnsurePowerOn();
  if (TakePlayerKey(key)) return;
  dev::Lock lk(kb_mu);
  PutLocked(key);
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
  time_scripted.store(false);
}

void AskStop(uint64_t token) {
  if (token != 0) stop_for.store(token);
}

void SetPlaybackToken(uint64_t token) { playback_token.store(token); }

void ScriptKeyAt(uint64_t clock, uint16_t key) {
  dev::EnsurePowerOn();
  dev::Lock lk(kb_mu);
  time_scripts.push_back({clock, key});
  time_scripted.store(true);
}

void KeyboardUseStdin(bool on) {
  dev::EnsurePowerOn();
  stdin_on.store(on);
}

void SetPlayerKeys(bool on) {
  dev::EnsurePowerOn();
  // Turned on afresh: a quit left from an earlier playback is not carried on.
  if (on && !player_keys.load()) quit_asked.store(-1);
  player_keys.store(on);
  stepping.store(false);
  if (!on) help_until.store(0);
  if (!on && dev::ClockHeld()) dev::ClockHold(false);
}

bool PlayerKeys() {
  dev::EnsurePowerOn();
  return player_keys.load();
}

bool Paused() {
  dev::EnsurePowerOn();
  return dev::ClockHeld();
}

std::string PlayerNote() {
  dev::EnsurePowerOn();
  if (!player_keys.load()) return "";
  const int64_t until = help_until.load();
  const bool help = until != 0 && SteadyNs() < until;
  const bool paused = dev::ClockHeld() && !stepping.load();
  if (help) return paused ? std::string("paused; ") + kHelp : std::string(kHelp);
  return paused ? "paused" : "";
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
