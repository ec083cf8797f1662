// The machine's clock: time in PIT input clocks, the end of every PIT period
// (IRQ 0 through the PIC) and the VGA's vertical retrace at 70 Hz.
//
// Simulated: time is a counter that moves only in Idle and Advance, and every
// interrupt is delivered on the caller's thread; no thread is ever created.
// The thread that moves it owns the schedule for the whole of a run (a wait,
// an Advance): the step from one event to the next takes no lock, so a
// playback's thousand ticks a second cost little more than the handler.
// Real: a tick thread waits for absolute deadlines on steady_clock (so
// lateness never accumulates into drift) and delivers one interrupt at a
// time.  Both it and Idle wake about a thousand times a second, so their
// sleeps are bare futex waits on counters (no mutex, no condition variable)
// and an interrupt makes a wake-up call only when someone is idle.
//
// The web build has no threads: there the real clock is the simulated one
// held back to the page's clock (private/page_clock.h), and the futexes have
// nobody to wake.
#ifdef __EMSCRIPTEN__
#include "platform/vpc/private/page_clock.h"
#else
#include <linux/futex.h>
#include <sys/syscall.h>
#endif
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <climits>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

using Steady = std::chrono::steady_clock;

std::mutex clock_mu;  // the fields below; never held while delivering
// Bumped (clock_mu held) when the schedule changes or the thread must stop:
// the tick thread sleeps on it.
std::atomic<uint32_t> schedule_gen{0};
std::atomic<ClockMode> mode{ClockMode::Simulated};
std::atomic<uint64_t> sim_now{0};
std::atomic<int64_t> t0_ns{0};  // steady_clock time of machine time 0 (real)
// Machine time per real time (a player's speed); t0_ns is the steady_clock
// time machine time 0 would have had at this rate all along.
std::atomic<double> rate{1.0};
uint64_t next_irq = 65536;
// Read by the PIT on any thread, moved by a simulated run without clock_mu.
std::atomic<uint64_t> period_start{0};
uint32_t cur_divisor = 65536;
uint64_t retrace_k = 1;  // retrace k falls at floor(k * kPitHz / 70)
std::thread* tick_thread = nullptr;
bool tick_stop = false;
// A pause: the machine time it stands at, and (real time) the steady_clock
// time it began; t0_ns moves on by the pause's length when it ends.
std::atomic<bool> held{false};
std::atomic<uint64_t> held_at{0};
int64_t held_since_ns = 0;   // guarded by clock_mu
bool rate_set_held = false;  // guarded by clock_mu: the rate changed during the hold

// A run ahead (RunAhead): its target, what to call there and whether to
// hold, and whether the clock was the real one before (it is again there).
// The real clock is left for the simulated one for the run; reached inside
// a simulated run, the switch back waits for the run's end (back_to_real).
std::atomic<bool> ahead{false};
std::atomic<uint64_t> ahead_until{0};
bool ahead_hold = false;                        // guarded by clock_mu
void (*ahead_reached)(uint64_t now) = nullptr;  // guarded by clock_mu
bool ahead_was_real = false;                    // guarded by clock_mu
std::atomic<bool> back_to_real{false};

// IRQ 0 deliveries, and how many threads sleep in Idle waiting for the next.
std::atomic<uint32_t> irq_seq{0};
std::atomic<uint32_t> idle_sleepers{0};

// IdleUntil's watched count and target; the interrupt path wakes the watcher
// (bumping watch_seq) only once the count has got there.
std::atomic<const std::atomic<int32_t>*> watch{nullptr};
std::atomic<int32_t> watch_target{0};
std::atomic<uint32_t> watch_seq{0};

// A simulated run: the thread that holds sim_mu moves next_irq, period_start
// and retrace_k without clock_mu (run_active set, under clock_mu).  A plain
// lock, held for a whole wait (the thread table, platform/vpc/README.md).
// A PIT reload from another thread meanwhile is left in posted_divisor for
// the run to make at its next step, when Now() is still the time it was
// asked at (only the run moves a simulated clock).
std::recursive_mutex sim_mu;
bool run_active = false;  // guarded by clock_mu
std::atomic<uint32_t> posted_divisor{0};
constinit thread_local int runs_here __attribute__((tls_model("initial-exec"))) = 0;

// Who else has a turn at the clock's events, registered from above: a
// device at every delivered event (the keyboard's keys scripted at a time),
// a device and a host at every wait (the keyboard's typed keys, a player).
// The clock calls nobody by name; unset, each costs one load.
std::atomic<void (*)(uint64_t)> tick_hook{nullptr};
std::atomic<void (*)(bool)> device_wait_hook{nullptr};
std::atomic<WaitTap> wait_tap{nullptr};

#ifdef __EMSCRIPTEN__
// Nobody else runs on a page: nothing to wait for, nobody to wake.
void FutexWaitUntil(std::atomic<uint32_t>&, uint32_t, int64_t) {}
void FutexWakeAll(std::atomic<uint32_t>&) {}
#else
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");

uint32_t* Word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

// Sleeps while `a` still holds `seen`, until the steady_clock time
// `deadline_ns` (CLOCK_MONOTONIC, absolute: a late wake is not carried into
// the next deadline) or until woken.
void FutexWaitUntil(std::atomic<uint32_t>& a, uint32_t seen, int64_t deadline_ns) {
  struct timespec ts;
  ts.tv_sec = deadline_ns / 1000000000;
  ts.tv_nsec = deadline_ns % 1000000000;
  syscall(SYS_futex, Word(a), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, &ts, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeAll(std::atomic<uint32_t>& a) {
  syscall(SYS_futex, Word(a), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}
#endif

// The schedule changed (clock_mu held by the caller or not): the tick thread
// looks again.
void WakeTickThread() {
  schedule_gen.fetch_add(1);
  FutexWakeAll(schedule_gen);
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
}

uint64_t NsToClocks(int64_t ns) {
  if (ns <= 0) return 0;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * kPitHz / 1000000000u);
}

int64_t ClocksToNs(uint64_t clocks) {
  // Rounded up, so that at the deadline Now() has reached `clocks`.
  unsigned __int128 n = static_cast<unsigned __int128>(clocks) * 1000000000u;
  return static_cast<int64_t>((n + kPitHz - 1) / kPitHz);
}

uint64_t RetraceAt(uint64_t k) { return k * kPitHz / kRetraceHz; }

// Real nanoseconds since t0_ns as machine nanoseconds, and back (rounded
// up, as ClocksToNs): at rate 1 the same numbers.
int64_t MachineNs(int64_t real_ns) {
  const double r = rate.load(std::memory_order_relaxed);
  return r == 1.0 ? real_ns : static_cast<int64_t>(static_cast<double>(real_ns) * r);
}
int64_t RealNs(int64_t machine_ns) {
  const double r = rate.load(std::memory_order_relaxed);
  return r == 1.0 ? machine_ns : static_cast<int64_t>(std::ceil(static_cast<double>(machine_ns) / r));
}

uint64_t RealNow() { return NsToClocks(MachineNs(SteadyNs() - t0_ns.load())); }

enum class Tick { Retrace, Irq0 };

// Takes the earliest pending event off the schedule (clock_mu held, or the
// simulated run's owner).
Tick TakeEventLocked(uint64_t* at) {
  uint64_t r = RetraceAt(retrace_k);
  if (r <= next_irq) {  // a retrace at the same clock as IRQ 0 comes first
    ++retrace_k;
    *at = r;
    return Tick::Retrace;
  }
  *at = next_irq;
  period_start.store(next_irq, std::memory_order_relaxed);
  next_irq += cur_divisor;
  return Tick::Irq0;
}

void ReloadLocked(uint32_t divisor) {
  uint64_t now = dev::ClockNow();
  cur_divisor = divisor;
  period_start.store(now, std::memory_order_relaxed);
  next_irq = now + divisor;
}

// The reload another thread asked for during the run.
void TakePostedReload() {
  dev::Lock lk(clock_mu);
  if (uint32_t d = posted_divisor.exchange(0, std::memory_order_relaxed)) ReloadLocked(d);
}

void StartThreadLocked();

// A run ahead's end on the simulated clock that stood in for the real one:
// real time carries on from the simulated count (clock_mu held, no
// simulated run of another thread).  Held there, the hold's end starts real
// time from where it stands, as after a rate set during a hold.
void BackToRealLocked() {
#ifndef __EMSCRIPTEN__
  t0_ns.store(SteadyNs() - RealNs(ClocksToNs(sim_now.load())));
  if (held.load()) rate_set_held = true;
  mode.store(ClockMode::Real);
  StartThreadLocked();
#endif
}

// The calling thread owns the simulated schedule while one of these lives
// (false: the clock is not simulated, nothing to run).  Nested runs (a
// handler that idles) share the outer one.
class SimRunScope {
 public:
  SimRunScope() : lk_(sim_mu) {
    if (runs_here++ > 0) return;
    dev::Lock lk(clock_mu);
    run_active = mode.load() == ClockMode::Simulated;
  }
  ~SimRunScope() {
    if (--runs_here > 0) return;
    dev::Lock lk(clock_mu);
    run_active = false;
    if (uint32_t d = posted_divisor.exchange(0, std::memory_order_relaxed)) ReloadLocked(d);
    if (back_to_real.exchange(false)) BackToRealLocked();
  }
  SimRunScope(const SimRunScope&) = delete;
  SimRunScope& operator=(const SimRunScope&) = delete;
  bool Simulated() const { return mode.load() == ClockMode::Simulated; }

 private:
  std::lock_guard<std::recursive_mutex> lk_;
};

// A run ahead got to its target at machine time `at` (the last tick at or
// before it, or where it was asked when no tick came before it): held when asked,
// back to the real clock's pace, and the caller told.  True when one was
// on.
bool Reach(uint64_t at) {
  void (*reached)(uint64_t) = nullptr;
  bool hold = false;
  {
    dev::Lock lk(clock_mu);
    if (!ahead.load()) return false;
    ahead.store(false);
    reached = ahead_reached;
    hold = ahead_hold;
    ahead_reached = nullptr;
    if (ahead_was_real) {
#ifdef __EMSCRIPTEN__
      dev::PageClockStart(true, at);
#else
      if (runs_here > 0)
        back_to_real.store(true);  // at the run's end, when nobody runs the schedule
      else
        BackToRealLocked();
#endif
    }
  }
  if (hold) dev::ClockHold(true);
  if (reached) reached(at);
  return true;
}

// After each IRQ 0 of a simulated run (the run's owner: next_irq is its):
// true when a run ahead ends there, the last IRQ 0 at or before its target.
// The program does nothing but at an interrupt, so what it shows there is
// what it shows at the target.
inline bool AheadThere(uint64_t at) {
  return ahead.load(std::memory_order_relaxed) && next_irq > ahead_until.load(std::memory_order_relaxed) &&
         Reach(at);
}

void TickHook(uint64_t at) {
  if (void (*h)(uint64_t) = tick_hook.load(std::memory_order_relaxed)) h(at);
}

void Deliver(Tick t, uint64_t at) {
  TickHook(at);
  if (t == Tick::Retrace) {
    dev::VgaRetrace();
    return;
  }
  dev::PicRaiseIrq0();
  if (mode.load(std::memory_order_relaxed) == ClockMode::Simulated) {
    // Nobody sleeps in a simulated Idle; a thread still asleep from the
    // real clock is woken (or its deadline comes) as before.
    if (idle_sleepers.load() != 0) {
      irq_seq.fetch_add(1);
      FutexWakeAll(irq_seq);
    }
  } else {
    irq_seq.fetch_add(1);
    if (idle_sleepers.load() != 0) FutexWakeAll(irq_seq);
  }
  if (const std::atomic<int32_t>* w = watch.load(); w && w->load() >= watch_target.load()) {
    watch.store(nullptr);
    watch_seq.fetch_add(1);
    FutexWakeAll(watch_seq);
  }
}

// Simulated, inside a SimRunScope: delivers everything up to `target` in
// order; with stop_at_irq, stops right after the first IRQ 0 instead.
// Returns what it delivered last.
Tick SimRun(uint64_t target, bool stop_at_irq) {
  Tick t = Tick::Retrace;
  for (;;) {
    if (posted_divisor.load(std::memory_order_relaxed) != 0) TakePostedReload();
    uint64_t at;
    uint64_t next = std::min(RetraceAt(retrace_k), next_irq);
    if (!stop_at_irq && next > target) {
      if (target > sim_now.load()) sim_now.store(target, std::memory_order_release);
      break;
    }
    t = TakeEventLocked(&at);
    // Release, not a full fence: this runs at every event, and a fence here
    // waited for every store the program had made since the last one.
    sim_now.store(at, std::memory_order_release);
    Deliver(t, at);
    if (t == Tick::Irq0) AheadThere(at);
    if (stop_at_irq && t == Tick::Irq0) return t;
  }
  TickHook(sim_now.load());
  return t;
}

// Plain here: this thread holds the signals (platform/vpc/README.md).
void TickThread() {
  std::unique_lock<std::mutex> lk(clock_mu);
  while (!tick_stop) {
    if (held.load()) {
      const uint32_t gen = schedule_gen.load();
      lk.unlock();
      FutexWaitUntil(schedule_gen, gen, SteadyNs() + 1000000000);
      lk.lock();
      continue;
    }
    uint64_t next = std::min(RetraceAt(retrace_k), next_irq);
    int64_t deadline = t0_ns.load() + RealNs(ClocksToNs(next));
    int64_t now_ns = SteadyNs();
    if (now_ns < deadline) {
      // Read under clock_mu: a change made after this bumps it and the
      // wait returns at once.
      const uint32_t gen = schedule_gen.load();
      lk.unlock();
      FutexWaitUntil(schedule_gen, gen, deadline);
      lk.lock();
      continue;  // the schedule may have changed: look again
    }
    uint64_t now = NsToClocks(MachineNs(now_ns - t0_ns.load()));
    if (now > next + kPitHz) {
      // More than a second behind (the process was stopped): start afresh
      // from now rather than firing a burst of stale interrupts.
      retrace_k = now * kRetraceHz / kPitHz + 1;
      period_start = now;
      next_irq = now + cur_divisor;
      continue;
    }
    uint64_t at;
    Tick t = TakeEventLocked(&at);
    lk.unlock();
    Deliver(t, at);
    lk.lock();
  }
}

// Why the tick thread could not be started last time ("" when it runs or is
// not needed); guarded by clock_mu.
std::string start_failure;

// A thread the process may not have (a limit of threads or of address
// space) is a state of the machine, not the end of the process: the clock
// stands, and MachineReady tells why and tries again.
void StartThreadLocked() {
  tick_stop = false;
  dev::MachineThreadSignals held;
  start_failure.clear();
  try {
    tick_thread = new std::thread(TickThread);
  } catch (const std::exception& e) {
    tick_thread = nullptr;
    start_failure =
        std::string("the machine's clock cannot run: no thread can be started for it (") + e.what() + ")";
  }
}

void StopThread() {
  std::thread* th;
  {
    dev::Lock lk(clock_mu);
    th = tick_thread;
    tick_thread = nullptr;
    tick_stop = true;
    WakeTickThread();
  }
  if (!th) return;
  if (th->get_id() == std::this_thread::get_id()) {
    th->detach();  // asked from an interrupt handler: the loop sees tick_stop
  } else {
    th->join();
  }
  delete th;
}

}  // namespace

namespace dev {

uint64_t ClockNow() {
  if (held.load()) return held_at.load();
  return mode.load() == ClockMode::Real ? RealNow() : sim_now.load();
}

void ClockHold(bool hold) {
  dev::Lock lk(clock_mu);
  if (held.load() == hold) return;
  if (hold) {
    held_at.store(ClockNow());
    held_since_ns = SteadyNs();
    held.store(true);
  } else {
    // Real time carries on from where it stood.
    if (rate_set_held)
      t0_ns.store(SteadyNs() - RealNs(ClocksToNs(held_at.load())));
    else
      t0_ns.store(t0_ns.load() + (SteadyNs() - held_since_ns));
    rate_set_held = false;
    held.store(false);
  }
#ifdef __EMSCRIPTEN__
  dev::PageClockHold(hold);
#endif
  WakeTickThread();
}

bool ClockHeld() { return held.load(); }

void SetClockTickHook(void (*hook)(uint64_t now)) { tick_hook.store(hook); }
void SetClockWaitHook(void (*hook)(bool often)) { device_wait_hook.store(hook); }

namespace {

// Held: every wait holds too, the turns going on ten times a second of
// real time, until someone lets the clock go.
__attribute__((noinline)) void HeldWait() {
  while (held.load()) {
#ifdef __EMSCRIPTEN__
    dev::PageNap(10);  // the page brings the key meanwhile
#else
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
#endif
    dev::StopTurn();  // also while held
    if (void (*h)(bool) = device_wait_hook.load()) h(false);
    if (WaitTap t = wait_tap.load()) t(false, false);
  }
}

}  // namespace

void WaitTurns(bool often, bool look) {
  dev::StopTurn();
  if (void (*h)(bool) = device_wait_hook.load(std::memory_order_relaxed)) h(often);
  if (WaitTap t = wait_tap.load(std::memory_order_relaxed)) t(often, !look);
  // After the turns, so that a run ahead asked there already covers this
  // wait's picture; before a hold, so that the picture it holds on is up.
  if (look) dev::VgaAtWait();
  if (held.load(std::memory_order_relaxed)) HeldWait();
}

void ClockWakeWaiter() {
  irq_seq.fetch_add(1);
  FutexWakeAll(irq_seq);
  watch_seq.fetch_add(1);
  FutexWakeAll(watch_seq);
}

void ClockStart(ClockMode m) {
  StopThread();
  std::lock_guard<std::recursive_mutex> run(sim_mu);  // no simulated run meanwhile
  dev::Lock lk(clock_mu);
  ahead.store(false);
  ahead_reached = nullptr;
  back_to_real.store(false);
#ifdef __EMSCRIPTEN__
  dev::PageClockStart(m == ClockMode::Real, 0);
  m = ClockMode::Simulated;
#endif
  mode.store(m);
  sim_now.store(0);
  t0_ns.store(SteadyNs());
  period_start = 0;
  next_irq = cur_divisor;
  retrace_k = 1;
  if (m == ClockMode::Real) StartThreadLocked();
}

void ClockStop() { StopThread(); }

bool ClockReady(std::string& why) {
  dev::Lock lk(clock_mu);
  if (mode.load() != ClockMode::Real || tick_thread) return true;
  StartThreadLocked();
  if (tick_thread) return true;
  why = start_failure;
  return false;
}

void ClockPitReload(uint32_t divisor) {
  {
    dev::Lock lk(clock_mu);
    if (run_active && runs_here == 0) {
      posted_divisor.store(divisor, std::memory_order_relaxed);
      return;
    }
    ReloadLocked(divisor);
    WakeTickThread();
  }
}

uint64_t ClockPeriodStart() { return period_start.load(std::memory_order_relaxed); }

}  // namespace dev

void SetClockMode(ClockMode m) {
  dev::EnsurePowerOn();
  std::lock_guard<std::recursive_mutex> run(sim_mu);  // no simulated run meanwhile
#ifdef __EMSCRIPTEN__
  dev::PageClockStart(m == ClockMode::Real, sim_now.load());
  m = ClockMode::Simulated;
#endif
  if (mode.load() == m) return;
  if (m == ClockMode::Simulated) {
    // Held, the clock stands where the hold began (real time goes on).
    uint64_t now = held.load() ? held_at.load() : RealNow();
    StopThread();
    dev::Lock lk(clock_mu);
    const uint64_t at = std::max(now, sim_now.load());
    sim_now.store(at);
    // What the tick thread, running late on a busy machine, had not yet
    // delivered by now is passed over, as when it starts afresh after a
    // stop: delivered later, it would take simulated time back.
    if (next_irq < at) {
      const uint64_t missed = (at - next_irq) / cur_divisor + 1;
      period_start = next_irq + (missed - 1) * cur_divisor;
      next_irq += missed * cur_divisor;
    }
    while (RetraceAt(retrace_k) < at) ++retrace_k;
    mode.store(m);
    return;
  }
  dev::Lock lk(clock_mu);
  // Real time carries on from the simulated count.
  t0_ns.store(SteadyNs() - RealNs(ClocksToNs(sim_now.load())));
  mode.store(m);
  StartThreadLocked();
}

void SetWaitTap(WaitTap tap) {
  dev::EnsurePowerOn();
  wait_tap.store(tap);
}

void HoldClock(bool hold) {
  dev::EnsurePowerOn();
  dev::ClockHold(hold);
  // The program's thread may sleep in a wait: it looks again now.
  dev::ClockWakeWaiter();
}

bool ClockHeld() {
  dev::EnsurePowerOn();
  return dev::ClockHeld();
}

void SetClockRate(double r) {
  dev::EnsurePowerOn();
  if (!(r >= kMinClockRate && r <= kMaxClockRate)) return;
  std::lock_guard<std::recursive_mutex> run(sim_mu);  // no simulated run meanwhile
  dev::Lock lk(clock_mu);
  // Machine time goes on from where it stands, at the new rate.
  const uint64_t at = mode.load() == ClockMode::Real && !held.load() ? RealNow() : 0;
  rate.store(r);
  if (held.load()) rate_set_held = true;
  if (mode.load() == ClockMode::Real && !held.load()) t0_ns.store(SteadyNs() - RealNs(ClocksToNs(at)));
  WakeTickThread();
}

double ClockRate() {
  dev::EnsurePowerOn();
  return rate.load();
}

void RunAhead(uint64_t until, bool hold, void (*reached)(uint64_t now)) {
  dev::EnsurePowerOn();
  bool switch_to_simulated = false;
  {
    dev::Lock lk(clock_mu);
    if (!ahead.load()) {
#ifdef __EMSCRIPTEN__
      ahead_was_real = dev::PageClockPaced();
#else
      ahead_was_real = mode.load() == ClockMode::Real || back_to_real.load();
      back_to_real.store(false);  // a run ahead again before the last one's run ended
      switch_to_simulated = mode.load() == ClockMode::Real;
#endif
    }
    ahead_until.store(until);
    ahead_hold = hold;
    ahead_reached = reached;
    ahead.store(true);
  }
#ifdef __EMSCRIPTEN__
  dev::PageClockStart(false, sim_now.load());
#endif
  if (switch_to_simulated) SetClockMode(ClockMode::Simulated);
  // A wait in progress looks again, on the clock it now runs on.
  dev::ClockWakeWaiter();
  uint64_t next = 0;
  {
    dev::Lock lk(clock_mu);
    next = next_irq;
  }
  if (const uint64_t now = dev::ClockNow(); now >= until || next > until) Reach(now);
}

bool RunningAhead() { return ahead.load(); }

ClockMode GetClockMode() {
  dev::EnsurePowerOn();
  return mode.load();
}

uint64_t Now() {
  dev::EnsurePowerOn();
  return dev::ClockNow();
}

uint64_t LastIrq0() {
  dev::EnsurePowerOn();
  return period_start.load(std::memory_order_relaxed);
}

// What every wait does first: the VGA's picture offered to the stream, the
// other turns, and on the simulated clock the wait itself.  True when the wait is over.
static bool IdleServiced() {
  dev::EnsurePowerOn();
  const bool simulated = mode.load() == ClockMode::Simulated;
  dev::WaitTurns(simulated, true);
  if (simulated) {
    SimRunScope run;
    if (run.Simulated()) SimRun(0, true);
  }
#ifdef __EMSCRIPTEN__
  dev::PageClockPace(sim_now.load());
#endif
  return simulated;
}

void Idle() {
  if (IdleServiced()) return;
  if (mode.load() == ClockMode::Simulated) return;  // a turn began a run ahead
  uint32_t divisor;
  {
    dev::Lock lk(clock_mu);
    divisor = cur_divisor;
  }
  // At most one period, so a stopped clock (an IRQ 0 left in service, or
  // the tick thread gone at exit) cannot hang the caller.
  const int64_t deadline = SteadyNs() + ClocksToNs(divisor) + 1000000;
  const uint32_t seen = irq_seq.load();
  // Counted before the wait looks at irq_seq: a delivery either sees the
  // sleeper and wakes it or lands before the wait, which then returns.
  idle_sleepers.fetch_add(1);
  // Woken for nothing (another futex user, a signal): sleep on.
  while (irq_seq.load() == seen && SteadyNs() < deadline) FutexWaitUntil(irq_seq, seen, deadline);
  idle_sleepers.fetch_sub(1);
}

// Simulated, inside a SimRunScope: the IRQ 0s that follow one another with
// nothing else due before them (no retrace, no reload asked, within
// `until`), each delivered as SimRun delivers it, until the count gets
// there or the picture changes.  Between two ticks nobody but the handler
// runs, so nobody else needs a turn: this is the path from one tick to the
// next.
static void SimTicks(const std::atomic<int32_t>& count, int32_t target, uint64_t until) {
  const uint64_t version = PictureVersion();
  while (count.load(std::memory_order_relaxed) < target) {
    const uint64_t at = next_irq;
    if (at >= until || RetraceAt(retrace_k) <= at || posted_divisor.load(std::memory_order_relaxed) != 0 ||
        mode.load(std::memory_order_relaxed) != ClockMode::Simulated) {
      return;
    }
    period_start.store(at, std::memory_order_relaxed);
    next_irq = at + cur_divisor;
    sim_now.store(at, std::memory_order_release);
    Deliver(Tick::Irq0, at);
    if (AheadThere(at)) return;  // a run ahead's end: the wait has its turn there
#ifdef __EMSCRIPTEN__
    if (dev::PageClockPace(at)) return;  // held: paused during the page's sleep
#endif
    if (PictureVersion() != version) return;
  }
}

// Simulated: the steps of one Idle each, until the count gets there (or, as a
// bound, a tenth of a second of machine time has gone by): the same events
// in the same order as when the caller idles again, without a return to the
// caller, a power-on check and a lock per tick.  The stream and the
// other waiters have their turn before the first step and before every step that
// is more than a tick (a retrace, a reload, a picture changed by a
// handler), not between ticks that nobody but the handler sees.
static bool SimIdleUntil(const std::atomic<int32_t>& count, int32_t target) {
  dev::EnsurePowerOn();
  if (mode.load() != ClockMode::Simulated) return false;
  SimRunScope run;
  if (!run.Simulated()) return false;
  const uint64_t until = sim_now.load(std::memory_order_relaxed) + kPitHz / 10;
  // A run ahead that ends here hands the rest of the wait to the real clock.
  auto over = [&] {
    return count.load() >= target || sim_now.load(std::memory_order_relaxed) >= until || !run.Simulated() ||
           back_to_real.load(std::memory_order_relaxed);
  };
  for (;;) {
    dev::WaitTurns(true, true);
    if (back_to_real.load(std::memory_order_relaxed)) return true;
    SimRun(0, true);
#ifdef __EMSCRIPTEN__
    dev::PageClockPace(sim_now.load());
#endif
    if (over()) return true;
    // Held there (a run ahead's end): the wait holds at its next turn.
    if (held.load(std::memory_order_relaxed)) continue;
    SimTicks(count, target, until);
    if (over()) return true;
  }
}

void IdleUntil(const std::atomic<int32_t>& count, int32_t target) {
  if (SimIdleUntil(count, target)) return;
  if (IdleServiced()) return;
  if (count.load() >= target || mode.load() == ClockMode::Simulated) return;
  // A wait handler (a player's keys) has its turn when the program idles:
  // often enough that a quit is carried out well within a tenth of a second.
  const int64_t deadline = SteadyNs() + (wait_tap.load() ? 20000000 : 50000000);
  watch_target.store(target);
  watch.store(&count);
  // Taken after the watch is up: a delivery that reaches the target from now
  // on changes watch_seq, so the wait below cannot miss it.
  uint32_t seen = watch_seq.load();
  while (count.load() < target && SteadyNs() < deadline) {
    FutexWaitUntil(watch_seq, seen, deadline);
    // Reached, or woken for a key (ClockWakeWaiter): back to the caller.
    if (watch_seq.load() != seen) break;
  }
  watch.store(nullptr);
}

void Advance(uint64_t clocks) {
  dev::EnsurePowerOn();
  if (mode.load() != ClockMode::Simulated) return;
  SimRunScope run;
  if (!run.Simulated()) return;
  uint64_t now = sim_now.load();
  uint64_t target = clocks > UINT64_MAX - now ? UINT64_MAX : now + clocks;
  SimRun(target, false);
}

}  // namespace vpc
