// The player's keys (player.h): a key handler and a wait turn on the
// machine, the pause as the clock's hold, the step as the clock let go until
// the picture's version moves, and every move in the pass (a seek, a step,
// the loop) as the machine's run ahead to that moment.
#include "player/player.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pictures/scale.h"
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
// The note shows until then after a player key (steady ns).
std::atomic<int64_t> note_until{0};
constexpr int64_t kNoteNs = int64_t(2) * 1000 * 1000 * 1000;
uint32_t turns = 0;  // program's thread: Wait(true) calls

int64_t SteadyNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void ShowNote();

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

enum class Action {
  Key,
  Quit,
  Interrupt,
  Pause,
  Step,
  Back,
  Seek,
  Home,
  Loop,
  Help,
  Window,
  Speed,
  Shot,
  Shot43,
  Next,
  Previous
};

// The BIOS's codes of the keys the player takes beyond ASCII ones.
[[maybe_unused]] constexpr uint16_t kRight = 0x4D00, kLeft = 0x4B00, kUp = 0x4800, kDown = 0x5000,
                                    kHome = 0x4700;
// Shift with an arrow: the shifted cursor pad's codes (its digits).
[[maybe_unused]] constexpr uint16_t kShiftRight = 0x4D36, kShiftLeft = 0x4B34;

Action Classify(uint16_t key) {
#ifndef __EMSCRIPTEN__
  // The page moves in the pass with its own controls (a look through the
  // pass, a fresh playback at the moment): there these are keys like any
  // other, and so are , and l.
  switch (key) {
    case kRight:
    case kLeft:
    case kUp:
    case kDown:
      return Action::Seek;
    case kHome:
      return Action::Home;
    case kShiftRight:
      return Action::Step;
    case kShiftLeft:
      return Action::Back;
    default:
      break;
  }
#endif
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
#ifndef __EMSCRIPTEN__
    case ',':
      return Action::Back;
    case 'l':
    case 'L':
      return Action::Loop;
#endif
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
    case 'S':
      return Action::Shot43;
#endif
    default:
      return Action::Key;
  }
}

// ---------------------------------------------------------------- the pass
// What the first pass showed, learned as it plays: where each picture
// starts (machine clocks from the first), and once it is over its length.
// The pass is the program's: it tests for a key once at the end of each
// (its turn there is a key test's), and every pass shows what the first did at the
// same moments.  Program's thread only: the one whose waits showed the
// first picture (another thread's key test is no pass's end).
struct Pass {
  bool started = false;   // a picture was shown since the keys came on
  uint64_t pictures = 0;  // PicturesShown at the last turn
  std::vector<uint64_t> starts;
  bool known = false;  // the first pass is over: its length and count are known
  uint64_t length = 0;
  uint32_t pass = 0;   // 0, 1, ...: which pass plays
  uint64_t start = 0;  // Now() where it began
} pass;
std::thread::id program;
bool aim_next = false;  // a pass began at the last turn, a key test's

// Where the pass stands at `now`: its moment, and the picture up then.
uint64_t MomentAt(uint64_t now) { return now > pass.start ? now - pass.start : 0; }
size_t PictureAt(uint64_t moment) {
  if (pass.starts.empty()) return 0;
  if (!pass.known) return pass.starts.size() - 1;
  const auto it = std::upper_bound(pass.starts.begin(), pass.starts.end(), moment);
  return it == pass.starts.begin() ? 0 : size_t(it - pass.starts.begin()) - 1;
}

// A move to a moment of the pass: `at` (clocks from the pass's start) in
// pass `in`; `to_end` while the first pass's end is not known yet (the last
// picture wanted); held there with `hold`.  Program's thread.
struct Move {
  bool on = false;
  uint32_t in = 0;
  uint64_t at = 0;
  bool to_end = false;
  bool hold = false;
  bool aimed = false;  // the run ahead is aimed at the moment itself
} move;
std::atomic<bool> moving{false};  // a run ahead is on for it
// Got there: the turns before the program has looked where it got (the
// next wait's look comes after its turn).
std::atomic<int> landing{0};

void Reached(uint64_t) {
  landing.store(2);
  moving.store(false);
}

void Aim() {
  if (!move.on) return;
  if (!moving.load()) {
    move.on = false;  // got there
    return;
  }
  if (pass.pass > move.in) {
    // Past the pass it was meant for: its end was not known, and the
    // moment lay beyond the last picture: that picture in this pass.
    move.in = pass.pass;
    move.to_end = true;
    move.aimed = false;
  }
  if (pass.pass < move.in || move.aimed) return;
  uint64_t at = move.at;
  if (pass.known && !pass.starts.empty())
    at = move.to_end ? pass.starts.back() : std::min(at, pass.starts.back());
  else if (move.to_end)
    return;  // on to the pass's end first
  // On the real clock the learned starts can stand a little off the
  // pass's origin (the work before a picture may run past interrupts before
  // it is handed over), so a move to a picture lands halfway into it rather
  // than on its first tick; the simulated clock has no such slack.
  if (vpc::GetClockMode() == vpc::ClockMode::Real) {
    const auto it = std::lower_bound(pass.starts.begin(), pass.starts.end(), at);
    if (it != pass.starts.end() && *it == at) {
      const uint64_t next = it + 1 != pass.starts.end() ? *(it + 1) : (pass.known ? pass.length : at);
      if (next > at) at += (next - at) / 2;
    }
  }
  move.aimed = true;
  vpc::RunAhead(pass.start + at, move.hold, &Reached);
}

// Begins a move to moment `at` of the pass (the next pass when it lies
// behind), held there with `hold`.
void MoveTo(uint64_t at, bool to_end, bool hold, uint64_t now) {
  if (!pass.started) return;
  const uint64_t moment = MomentAt(now);
  if (pass.known && !pass.starts.empty()) at = std::min(at, pass.starts.back());
  move = Move{};
  move.on = true;
  move.at = at;
  move.to_end = to_end;
  move.hold = hold;
  // Behind: where the next pass is then; the run ahead goes on to its start.
  move.in = (!to_end && at < moment) ? pass.pass + 1 : pass.pass;
  stepping.store(false);
  moving.store(true);
  vpc::RunAhead(UINT64_MAX, hold, &Reached);
  Aim();
  if (vpc::ClockHeld() && moving.load()) vpc::HoldClock(false);
}

// The A-B loop: 0 off, 1 its start marked, 2 on.  Moments of the pass.
std::atomic<int> loop_state{0};
std::atomic<uint64_t> loop_a{0}, loop_b{0};

// The interrupt the program acted on for what it did at `t`: the last
// IRQ 0 at or before it (on the real clock a moment comes a little after
// its interrupt, by what the program did since; that is no part of the
// pass's moments).
uint64_t ActedAt(uint64_t t) {
  const uint64_t last = vpc::LastIrq0(), d = vpc::PitDivisor();
  if (t >= last) return last;
  return last - (last - t + d - 1) / d * d;
}

// Learns what the stream showed since the last turn and where a pass began.
void Learn(uint64_t now, bool key_test) {
  const uint64_t pictures = vpc::PicturesShown();
  if (pictures != pass.pictures) {
    const uint64_t at = ActedAt(vpc::PictureShownAt());
    if (!pass.started) {
      pass.started = true;
      pass.start = at;
      pass.pass = 0;
      program = std::this_thread::get_id();
    }
    if (!pass.known && pass.pass == 0) pass.starts.push_back(at > pass.start ? at - pass.start : 0);
  }
  if (key_test && pass.started) {
    // The program's key test ends a pass: the next begins here.
    if (!pass.known) {
      pass.known = true;
      pass.length = ActedAt(now) - pass.start;
    }
    ++pass.pass;
    pass.start = ActedAt(now);
    aim_next = true;
  } else if (aim_next) {
    // At the new pass's first wait, where the program has begun it (a
    // hold at the key test would stand before its first picture).
    aim_next = false;
    Aim();
  }
  pass.pictures = pictures;
}

// ---------------------------------------------------------------- what is said
// What the note tells, as the last turn saw it (guarded by said_mu).
struct Where {
  bool started = false;
  size_t number = 0;  // from 1
  size_t count = 0;   // 0: not known yet
  uint64_t at = 0, length = 0;
};
std::mutex said_mu;
Where where;       // guarded by said_mu
std::string said;  // guarded by said_mu: what the last screenshot said
std::atomic<int64_t> said_until{0};
constexpr int64_t kSaidNs = int64_t(4) * 1000 * 1000 * 1000;
std::string name = "zindelo";  // guarded by said_mu: the file's, for screenshots
std::atomic<uint64_t> first_picture{0};

void Tell(uint64_t now) {
  Where w;
  w.started = pass.started;
  if (pass.started) {
    w.at = MomentAt(now);
    w.number = PictureAt(w.at) + 1;
    if (pass.known) {
      w.count = pass.starts.size();
      w.length = pass.length;
    }
  }
  std::lock_guard<std::mutex> lk(said_mu);
  where = w;
}

[[maybe_unused]] void Say(const std::string& words) {
  {
    std::lock_guard<std::mutex> lk(said_mu);
    said = words;
  }
  said_until.store(SteadyNs() + kSaidNs);
}

// Seconds of machine time, to the hundredth: "1.25 s", "1:02.50".
std::string Seconds(uint64_t clocks) {
  const uint64_t cs = (clocks * 100 + vpc::kPitHz / 2) / vpc::kPitHz;
  char words[48];
  if (cs < 6000)
    std::snprintf(words, sizeof words, "%llu.%02llu s", (unsigned long long)(cs / 100),
                  (unsigned long long)(cs % 100));
  else
    std::snprintf(words, sizeof words, "%llu:%02llu.%02llu", (unsigned long long)(cs / 6000),
                  (unsigned long long)(cs / 100 % 60), (unsigned long long)(cs % 100));
  return words;
}

// s and S: the picture on screen into the current directory as
// NAME-NUMBER.png (its number in the pass, or in this playback before the
// pass is known), or NAME-NUMBER-2.png and on when that is there: never
// over a file.  S writes it as shown in the 4:3 box, at whole factors
// (the exporter's --scale 4:3), as NAME-NUMBER-4x3.png.
void Screenshot(bool box) {
#ifndef __EMSCRIPTEN__
  struct Naming {
    std::string stem;
    uint64_t first;
    size_t number;
    const char* suffix;
  } naming;
  {
    std::lock_guard<std::mutex> lk(said_mu);
    naming.stem = name;
    // While the first pass plays, its pictures are counted as they come.
    naming.number = where.count > 0 ? where.number : 0;
  }
  naming.first = first_picture.load();
  naming.suffix = box ? "-4x3" : "";
  auto named = [](uint64_t index, int attempt, void* user) {
    const Naming& n = *static_cast<const Naming*>(user);
    char number[80];
    const unsigned long long picture = n.number > 0       ? n.number
                                       : index >= n.first ? index - n.first + 1
                                                          : index + 1;
    if (attempt == 1)
      std::snprintf(number, sizeof number, "-%06llu%s", picture, n.suffix);
    else
      std::snprintf(number, sizeof number, "-%06llu%s-%d", picture, n.suffix, attempt);
    return n.stem + number + ".png";
  };
  auto box43 = [](int width, int height, int pixel_x, int pixel_y, int& x, int& y) {
    vpc::ScaleFactors(vpc::kScale43, width, height, pixel_x, pixel_y, x, y);
  };
  std::string file;
  const int error = vpc::SaveShownPicture(named, &naming, file, box ? +box43 : nullptr);
  if (error == 0) {
    char cwd[4096];
    const std::string at = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + file : file;
    Say("wrote " + at);
  } else if (error == ENOENT) {
    Say("no picture to write");
  } else {
    Say("cannot write " + file + ": " + std::strerror(error));
  }
#else
  (void)box;
#endif
}

// ---------------------------------------------------------------- the keys
// Moves in the pass, asked on the key's thread, carried out on the
// program's at its next turn.
std::mutex asked_mu;
std::vector<uint16_t> asked;  // guarded by asked_mu
std::atomic<bool> asked_any{false};
std::atomic<int> asked_count{0};  // asked and not yet carried out

bool SetSpeedTo(double factor);

// The machine's key handler, on the thread the key came on.
bool Key(uint16_t key) {
  const Action action = Classify(key);
  switch (action) {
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
    case Action::Back:
    case Action::Seek:
    case Action::Home:
    case Action::Loop: {
      std::lock_guard<std::mutex> lk(asked_mu);
      asked.push_back(key);
      asked_count.fetch_add(1);
      asked_any.store(true);
      break;
    }
    case Action::Help:
      help_until.store(SteadyNs() + kHelpNs);
      break;
    case Action::Window:
      vpc::ToggleFullscreen();
      break;
    case Action::Speed:
      SetSpeedTo(SpeedAfter(vpc::ClockRate(), key & 0xFF));
      break;
    case Action::Shot:
    case Action::Shot43:
      Screenshot(action == Action::Shot43);
      break;
  }
  note_until.store(SteadyNs() + kNoteNs);
  ShowNote();
  // The program's thread, asleep in a wait, takes the move now.
  if (asked_any.load()) vpc::HoldClock(vpc::ClockHeld());
  return true;
}

// The old step, for a picture the pass has not shown yet: the clock runs
// until the program has put up its next picture.
void StepOn() {
  step_from.store(Pictures());
  stepping.store(true);
  if (vpc::ClockHeld()) vpc::HoldClock(false);
}

// Carries out one move key, at a turn.
void Take(uint16_t key, uint64_t now) {
  const uint64_t moment = MomentAt(now);
  // A step on its way is a paused player's: a move then stays paused.
  const bool held = vpc::ClockHeld() || stepping.load();
  const Action action = Classify(key);
  if (!pass.started) {
    if (action == Action::Step) StepOn();
    return;
  }
  const size_t j = PictureAt(moment);
  switch (action) {
    case Action::Seek: {
      const uint64_t by = uint64_t(key == kUp || key == kDown ? 5 : 1) * vpc::kPitHz;
      const bool on = key == kRight || key == kUp;
      // On past the end of a pass not yet known: its last picture.
      if (on)
        MoveTo(moment + by, false, held, now);
      else
        MoveTo(moment > by ? moment - by : 0, false, held, now);
      break;
    }
    case Action::Home:
      MoveTo(0, false, held, now);
      break;
    case Action::Step:
      if (pass.known && j + 1 < pass.starts.size())
        MoveTo(pass.starts[j + 1], false, true, now);
      else if (pass.known)
        MoveTo(0, false, true, now + pass.length);  // the next pass's first
      else
        StepOn();
      break;
    case Action::Back:
      if (j > 0)
        MoveTo(pass.starts[j - 1], false, true, now);
      else
        MoveTo(0, true, true, now);  // the last picture: the pass before's
      break;
    case Action::Loop: {
      const int state = loop_state.load();
      if (state == 0) {
        loop_a.store(moment);
        loop_state.store(1);
      } else if (state == 1 && moment != loop_a.load()) {
        const uint64_t a = loop_a.load();
        loop_a.store(std::min(a, moment));
        loop_b.store(std::max(a, moment));
        loop_state.store(2);
      } else if (state == 2) {
        loop_state.store(0);
      }
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------- the turns
__attribute__((noinline)) void WaitSlow(uint64_t now, bool key_test) {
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
  // Moves wait for a wait's turn: at a key test the program has not begun
  // the next pass's first picture yet.
  if (!key_test && asked_any.exchange(false)) {
    std::vector<uint16_t> keys;
    {
      std::lock_guard<std::mutex> lk(asked_mu);
      keys.swap(asked);
    }
    for (uint16_t k : keys) {
      Take(k, now);
      asked_count.fetch_sub(1);
    }
  }
  // The loop: at its end, back to its start (in the next pass).
  if (!key_test && loop_state.load() == 2 && !moving.load() && !vpc::ClockHeld() && pass.started &&
      MomentAt(now) >= loop_b.load())
    MoveTo(loop_a.load(), false, false, now);
  // A step is over once a new picture is up (the VGA's written, or one put
  // and shown): the clock stands at this wait.
  if (stepping.load() && Pictures() != step_from.load()) {
    stepping.store(false);
    vpc::HoldClock(true);
  }
  const int64_t steady = SteadyNs();
  for (std::atomic<int64_t>* until : {&help_until, &said_until, &note_until})
    if (const int64_t u = until->load(); u != 0 && steady >= u) until->store(0);
  ShowNote();
}

// The program's wait turn.  At the ticks of a simulated wait most often
// there is nothing to do but learn, and that is told by a few loads.
void Wait(bool often, bool key_test) {
  if (pass.started && std::this_thread::get_id() != program) return;
  const uint64_t now = vpc::Now();
  Learn(now, key_test);
  if (landing.load(std::memory_order_relaxed) > 0) landing.fetch_sub(1);
  if (often && ((turns + 1) & 63) != 0 && quit_asked.load(std::memory_order_relaxed) < 0 &&
      !stepping.load(std::memory_order_relaxed) && !asked_any.load(std::memory_order_relaxed) &&
      loop_state.load(std::memory_order_relaxed) != 2 && help_until.load(std::memory_order_relaxed) == 0 &&
      said_until.load(std::memory_order_relaxed) == 0 && note_until.load(std::memory_order_relaxed) == 0 &&
      !vpc::ClockHeld()) {
    ++turns;
    return;
  }
  ++turns;
  // Where a move got to is told once its picture is up (the look after
  // this turn), so that the note and a screenshot's name go with it.
  if (landing.load() == 0) Tell(now);
  WaitSlow(now, key_test);
}

// Adds `part` to `out`, after `by` when out is not empty.
void Add(std::string& out, const char* by, const std::string& part) {
  if (!out.empty()) out += by;
  out += part;
}

bool HelpUp() {
  const int64_t until = help_until.load();
  return until != 0 && SteadyNs() < until;
}

// Whether the note shows: after a key, while paused, while the help is up.
bool NoteUp() {
  if (!keys_on.load()) return false;
  const int64_t until = note_until.load();
  return (until != 0 && SteadyNs() < until) || (vpc::ClockHeld() && !stepping.load()) || HelpUp() ||
         said_until.load() != 0;
}

void ShowNote() {
#ifdef __EMSCRIPTEN__
  return;  // the page says what the keys did in its own words
#endif
  vpc::SetPictureNote(Note(), TitleNote());
  vpc::SetPictureHelp(keys_on.load() && HelpUp() ? KeyHelp() : "");
}

}  // namespace

void SetKeys(bool on) {
  // Turned on afresh: a quit left from an earlier playback is not carried
  // on, and the pass is learned again.
  if (on && !keys_on.load()) {
    quit_asked.store(-1);
    first_picture.store(vpc::PicturesShown());
    pass = Pass{};
    aim_next = false;
    pass.pictures = vpc::PicturesShown();
    move = Move{};
    loop_state.store(0);
    {
      std::lock_guard<std::mutex> lk(said_mu);
      where = Where{};
    }
  }
  keys_on.store(on);
  stepping.store(false);
  if (!on) {
    help_until.store(0);
    said_until.store(0);
    note_until.store(0);
    loop_state.store(0);
    {
      std::lock_guard<std::mutex> lk(asked_mu);
      asked_count.fetch_sub(int(asked.size()));
      asked.clear();
      asked_any.store(false);
    }
    // A move the playback's end cut short: the clock back to its pace.
    if (moving.exchange(false) || vpc::RunningAhead()) vpc::RunAhead(0, false, nullptr);
    landing.store(0);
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

bool Paused() { return vpc::ClockHeld() && !stepping.load(); }

bool Moving() { return asked_count.load() > 0 || moving.load() || stepping.load() || landing.load() > 0; }

NoteState State() {
  NoteState s;
  {
    std::lock_guard<std::mutex> lk(said_mu);
    s.started = where.started;
    s.number = where.number;
    s.count = where.count;
    s.at_ms = vpc::Ms(where.at);
    s.length_ms = vpc::Ms(where.length);
    if (said_until.load() != 0) s.said = said;
  }
  s.speed = vpc::ClockRate();
  s.loop = loop_state.load();
  s.loop_a_ms = vpc::Ms(loop_a.load());
  s.loop_b_ms = vpc::Ms(loop_b.load());
  s.paused = Paused();
  s.help = HelpUp();
  return s;
}

std::string Note() {
#ifdef __EMSCRIPTEN__
  return "";  // (ShowNote)
#endif
  if (!NoteUp()) return "";
  const NoteState s = State();
  Where w;
  {
    std::lock_guard<std::mutex> lk(said_mu);
    w = where;
  }
  std::string out;
  const char* by = "; ";
  if (s.started) {
    Add(out, by, "picture " + std::to_string(s.number) + (s.count ? " of " + std::to_string(s.count) : ""));
    Add(out, by, Seconds(w.at) + (w.length ? " of " + Seconds(w.length) : ""));
  }
  char words[64];
  if (s.speed != 1) {
    std::snprintf(words, sizeof words, "speed %.2fx", s.speed);
    Add(out, by, words);
  }
  if (s.loop == 1) Add(out, by, "loop from " + Seconds(loop_a.load()));
  if (s.loop == 2) Add(out, by, "loop " + Seconds(loop_a.load()) + " to " + Seconds(loop_b.load()));
  if (s.paused) Add(out, by, "paused");
  if (!s.said.empty()) Add(out, by, s.said);
  // The keys are not repeated here: the window draws them over the picture
  // and the terminal adds them to its last line (the machine's help).
  return out;
}

std::string TitleNote() {
#ifdef __EMSCRIPTEN__
  return "";  // (ShowNote)
#endif
  if (!NoteUp()) return "";
  const NoteState s = State();
  std::string out;
  char words[64];
  if (s.started) {
    if (s.count)
      std::snprintf(words, sizeof words, "%zu/%zu %.1f/%.1fs", s.number, s.count, double(s.at_ms) / 1000,
                    double(s.length_ms) / 1000);
    else
      std::snprintf(words, sizeof words, "%zu %.1fs", s.number, double(s.at_ms) / 1000);
    Add(out, " ", words);
  }
  if (s.speed != 1) {
    std::snprintf(words, sizeof words, "%.2fx", s.speed);
    Add(out, " ", words);
  }
  if (s.loop) Add(out, " ", s.loop == 1 ? "loop A" : "loop");
  if (s.paused) Add(out, " ", "paused");
  if (!s.said.empty()) Add(out, " ", s.said);
  if (s.help) Add(out, " ", "? keys");
  return out;
}

std::string KeyHelp() {
  std::string help;
#ifndef __EMSCRIPTEN__
  for (const KeyTableRow& row : kKeyTable) help += std::string(row.keys) + "\t" + row.words + "\n";
#endif
  return help;
}

}  // namespace player
