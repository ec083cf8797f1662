// The player's keys (player.h): a key handler and a wait turn on the
// machine, the pause as the clock's hold, the step as the clock let go until
// the picture's version moves.
#include "player/player.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <csignal>
#include <cstdint>

#include "platform/vpc/vpc.h"
#ifndef __EMSCRIPTEN__
#include "player/keys_table.h"  // made from tools/zplay/keys.tsv
#endif

namespace player {
namespace {

std::atomic<bool> keys_on{false};
// A quit asked for by a key and not yet carried out: -1 none, 0 a plain end,
// else the signal whose end it is (Ctrl+C: SIGINT).
std::atomic<int> quit_asked{-1};
std::atomic<bool> file_keys{false};  // > < Enter for the next file and the one before
// A step: the clock runs until a new picture is up (Pictures moves from
// `step_from`), and is held again at the program's next wait.
std::atomic<bool> stepping{false};
std::atomic<uint64_t> step_from{0};
// Moves when the stream shows a picture (from the VGA or a producer of its
// own, such as the player of the files the system refuses), or when the
// VGA's picture changes with nobody listening to the stream.
uint64_t Pictures() { return vpc::PicturesShown() + vpc::PictureVersion(); }
// The keys' help shows until then (steady ns); 0: not shown.
std::atomic<int64_t> help_until{0};
constexpr int64_t kHelpNs = int64_t(4) * 1000 * 1000 * 1000;
constexpr const char kHelp[] =
    "keys: q quit, space/p pause, . or Right (paused) next picture, [ ] { } speed, Backspace its own speed, "
    "f full "
    "screen, ? or h these keys";
uint32_t turns = 0;  // program's thread: Wait(true) calls

int64_t SteadyNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The keys' help a window draws on its picture: a line a key of the keys
// table.  (The page shows its own.)
std::string KeyHelp() {
  std::string help;
#ifndef __EMSCRIPTEN__
  for (const KeyTableRow& row : kKeyTable) help += std::string(row.keys) + "\t" + row.words + "\n";
#endif
  return help;
}

void ShowNote() {
  vpc::SetPictureNote(Note());
  const int64_t until = help_until.load();
  vpc::SetPictureHelp(keys_on.load() && until != 0 && SteadyNs() < until ? KeyHelp() : "");
}

// The speed a key leads to from `now`: [ and ] by 0.9 and 1.1, { and } by
// half and double, Backspace back to the file's own; held within the
// clock's range.
double SpeedAfter(double now, int ascii) {
  double to = now;
  switch (ascii) {
    case '[':
      to = now * 0.9;
      break;
    case ']':
      to = now * 1.1;
      break;
    case '{':
      to = now * 0.5;
      break;
    case '}':
      to = now * 2;
      break;
    default:
      to = 1;
      break;
  }
  // A factor within rounding of 1 is 1 again (2 then 0.5 is exactly 1;
  // 0.9 then 1.1 is 0.99, and stays so).
  if (std::fabs(to - 1) < 1e-9) to = 1;
  return std::clamp(to, vpc::kMinClockRate, vpc::kMaxClockRate);
}

enum class Action { Key, Quit, Interrupt, Pause, Step, Help, Window, Speed, Shot, Next, Previous };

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
#ifndef __EMSCRIPTEN__
    // The page's clock keeps the page's pace and it writes no files: there
    // these are keys like any other.
    case '[':
    case ']':
    case '{':
    case '}':
    case 0x08:  // Backspace
      return Action::Speed;
    case 's':
      return Action::Shot;
    // (The page plays one file: there these are keys like any other.)
    case '>':
    case 0x0D:  // Enter
    case 0x0A:  // Enter from a terminal (its CR made LF), Ctrl+Enter
      return file_keys.load() ? Action::Next : Action::Key;
    case '<':
      return file_keys.load() ? Action::Previous : Action::Key;
#endif
    case 0:
      // Right (its scan code with no ASCII code) steps only while paused
      // (or stepping); playing, it is a key like any other.
      if (key == 0x4D00 && (vpc::ClockHeld() || stepping.load())) return Action::Step;
      return Action::Key;
    default:
      return Action::Key;
  }
}

// What the last screenshot said, shown until then (steady ns; 0: not).
std::mutex said_mu;
std::string said;  // guarded by said_mu
std::atomic<int64_t> said_until{0};
constexpr int64_t kSaidNs = int64_t(4) * 1000 * 1000 * 1000;
std::string name = "zindelo";  // guarded by said_mu: the file's, for screenshots
std::atomic<uint64_t> first_picture{0};

// (The page writes no pictures: there nothing says anything yet.)
[[maybe_unused]] void Say(const std::string& words) {
  {
    std::lock_guard<std::mutex> lk(said_mu);
    said = words;
  }
  said_until.store(SteadyNs() + kSaidNs);
}

// s: the picture on screen, exactly, into the current directory as
// NAME-NUMBER.png (its number in this playback, from 1), or NAME-NUMBER-2.png
// and on when that is there: never over a file.
void Screenshot() {
#ifndef __EMSCRIPTEN__
  std::string stem;
  {
    std::lock_guard<std::mutex> lk(said_mu);
    stem = name;
  }
  struct Naming {
    std::string stem;
    uint64_t first;
  } naming{stem, first_picture.load()};
  auto named = [](uint64_t index, int attempt, void* user) {
    const Naming& n = *static_cast<const Naming*>(user);
    char number[64];
    const unsigned long long picture = index >= n.first ? index - n.first + 1 : index + 1;
    if (attempt == 1)
      std::snprintf(number, sizeof number, "-%06llu", picture);
    else
      std::snprintf(number, sizeof number, "-%06llu-%d", picture, attempt);
    return n.stem + number + ".png";
  };
  std::string file;
  const int error = vpc::SaveShownPicture(named, &naming, file);
  if (error == 0) {
    char cwd[4096];
    const std::string where = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + file : file;
    Say("wrote " + where);
  } else if (error == ENOENT) {
    Say("no picture to write");
  } else {
    Say("cannot write " + file + ": " + std::strerror(error));
  }
#endif
}

// The machine's key handler, on the thread the key came on.
bool SetSpeedTo(double factor);
void SetSpeed(double factor) { SetSpeedTo(factor); }

bool Key(uint16_t key) {
  switch (Classify(key)) {
    case Action::Key:
      return false;
    case Action::Quit:
      quit_asked.store(0);
      break;
    case Action::Interrupt:
      quit_asked.store(SIGINT);
      break;
    case Action::Next:
      quit_asked.store(kNextFile);
      break;
    case Action::Previous:
      quit_asked.store(kPreviousFile);
      break;
    case Action::Pause:
      // During a step the clock runs: pausing then means playing on.
      if (stepping.exchange(false))
        vpc::HoldClock(false);
      else
        vpc::HoldClock(!vpc::ClockHeld());
      break;
    case Action::Step:
      step_from.store(Pictures());
      stepping.store(true);
      if (vpc::ClockHeld()) vpc::HoldClock(false);
      break;
    case Action::Help:
      help_until.store(SteadyNs() + kHelpNs);
      break;
    case Action::Window:
      vpc::ToggleFullscreen();
      break;
    case Action::Speed:
      SetSpeed(SpeedAfter(vpc::ClockRate(), key & 0xFF));
      break;
    case Action::Shot:
      Screenshot();
      break;
  }
  ShowNote();
  return true;
}

__attribute__((noinline)) void WaitSlow() {
  // Carried out where a caller can return from it, else left as a key for
  // the key test to see; never by ending the process.  Looked at before it
  // is taken: this runs at every tick of a simulated wait.
  if (quit_asked.load(std::memory_order_relaxed) >= 0) {
    const int q = quit_asked.exchange(-1);
    if (q >= 0) {
      if (vpc::ClockHeld()) vpc::HoldClock(false);
      if (vpc::QuitUnwinds::Here()) throw vpc::QuitAsked{q};
      vpc::StoreKey(q == SIGINT ? 0x2E03 : q == kNextFile ? 0x1C0D : q == kPreviousFile ? 0x333C : 0x011B);
    }
  }
  // A step is over once a new picture is up: the clock stands at this wait.
  if (stepping.load() && Pictures() != step_from.load()) {
    stepping.store(false);
    vpc::HoldClock(true);
    ShowNote();
  }
  if (const int64_t until = help_until.load(); until != 0 && SteadyNs() >= until) {
    help_until.store(0);
    ShowNote();
  }
  if (const int64_t until = said_until.load(); until != 0 && SteadyNs() >= until) {
    said_until.store(0);
    ShowNote();
  }
}

// The program's wait turn.  At the ticks of a simulated wait most often
// there is nothing to do, and that is told by a few loads.
void Wait(bool often) {
  if (often && ((turns + 1) & 63) != 0 && quit_asked.load(std::memory_order_relaxed) < 0 &&
      !stepping.load(std::memory_order_relaxed) && help_until.load(std::memory_order_relaxed) == 0 &&
      said_until.load(std::memory_order_relaxed) == 0) {
    ++turns;
    return;
  }
  ++turns;
  WaitSlow();
}

}  // namespace

void SetKeys(bool on) {
  // Turned on afresh: a quit left from an earlier playback is not carried on.
  if (on && !keys_on.load()) {
    quit_asked.store(-1);
    first_picture.store(vpc::PicturesShown());
  }
  keys_on.store(on);
  stepping.store(false);
  if (!on) {
    help_until.store(0);
    said_until.store(0);
  }
  if (!on && vpc::ClockHeld()) vpc::HoldClock(false);
  vpc::SetKeyTap(on ? &Key : nullptr);
  vpc::SetWaitTap(on ? &Wait : nullptr);
  ShowNote();
}

bool Keys() { return keys_on.load(); }

void SetFileKeys(bool on) { file_keys.store(on); }

void SetName(const std::string& file) {
  // The file's name without its directory and its extension.
  std::string base =
      file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
  if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  std::lock_guard<std::mutex> lk(said_mu);
  name = base.empty() ? "zindelo" : base;
}

namespace {
bool SetSpeedTo(double factor) {
  if (!(factor >= vpc::kMinClockRate && factor <= vpc::kMaxClockRate)) return false;
  vpc::SetClockRate(factor);
  return true;
}
}  // namespace

bool SetSpeed(double factor) {
  const bool took = SetSpeedTo(factor);
  if (took) ShowNote();
  return took;
}

double Speed() { return vpc::ClockRate(); }

bool Paused() { return vpc::ClockHeld(); }

std::string Note() {
  if (!keys_on.load()) return "";
  const int64_t until = help_until.load();
  const bool help = until != 0 && SteadyNs() < until;
  const bool paused = vpc::ClockHeld() && !stepping.load();
  std::string note = paused ? "paused" : "";
  if (const double speed = vpc::ClockRate(); speed != 1) {
    char words[32];
    std::snprintf(words, sizeof words, "speed %.2fx", speed);
    note += (note.empty() ? "" : "; ") + std::string(words);
  }
  if (help) note += (note.empty() ? "" : "; ") + std::string(kHelp);
  if (const int64_t until = said_until.load(); until != 0 && SteadyNs() < until) {
    std::lock_guard<std::mutex> lk(said_mu);
    note += (note.empty() ? "" : "; ") + said;
  }
  return note;
}

}  // namespace player
