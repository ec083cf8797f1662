// Power-on, reset and the end of the process: the settings (a host's
// Configure, else the environment), the order in which the devices come up,
// and putting the terminal and the frontend back however the process ends or
// stops.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

std::atomic<bool> powered{false};
std::recursive_mutex power_mu;
bool powering = false;  // guarded by power_mu: re-entry while powering on
Settings settings;      // as powered on; memory is the capacity given

constexpr int kMaxHooks = 64;
std::atomic<void (*)()> hooks[kMaxHooks];
std::mutex hooks_mu;  // add and remove; the signal path only reads and clears
std::atomic<bool> signal_seen{false};
std::atomic<bool> at_work{false};  // a port written or a video mode set since power-on or Reset

// Until what shows pictures registers: nothing is shown.
void Nothing() {}
dev::Take NobodyListens() { return dev::Take::Nobody; }
void NoPicture(const FedPicture*, uint64_t) {}
constexpr dev::Outputs kNoOutputs = {&Nothing, &Nothing, &Nothing, &Nothing,       &Nothing,
                                     &Nothing, &Nothing, &Nothing, &NobodyListens, &NoPicture};
constinit std::atomic<const dev::Outputs*> outputs{&kNoOutputs};

void OutputsReset() { dev::TheOutputs().reset(); }

void AtExit() {
  dev::TheOutputs().stop();
  dev::ClockStop();
  dev::KeyboardRestoreTerminal();
}

// The shutdown hooks, newest first, and the frontend: once, whichever end
// comes first.  False when another end had begun it already.
bool RunShutdown() {
  if (signal_seen.exchange(true)) return false;
  for (int i = kMaxHooks - 1; i >= 0; --i) {
    if (auto h = hooks[i].exchange(nullptr)) h();
  }
  dev::TheOutputs().stop();
  return true;
}

// The first ending signal, which the process ends by.
std::atomic<int> first_signal{0};

// The signals whose default action ends the process, but for the faults
// (SEGV, BUS, FPE, ILL, TRAP, SYS, ABRT): those come from a state that cannot
// be trusted to run the shutdown path, and the sanitizers report them.
constexpr int kEndSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,  SIGPIPE,
                               SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

void EndSignals(sigset_t& set) {
  sigemptyset(&set);
  for (int sig : kEndSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
}

void SetAction(int sig, void (*handler)(int), const sigset_t& mask) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_mask = mask;
  // A read or a wait the signal interrupts goes on: the shutdown path ends
  // the process, and a stop comes back to where it was.
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void Unblock(int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// Only async-signal-safe steps from here to InstallSignals: the hooks run
// the exit chains (the timer and vector 8 back), the frontend and the
// keyboard give the terminal back, then the signal ends the process with its
// own status, by its default action.
void NoteFirstSignal(int sig) {
  int none = 0;
  first_signal.compare_exchange_strong(none, sig);
}

// Another thread is putting the frontend and the terminal back (a host's
// thread took the second signal of a storm, or a key asked to quit): that
// thread ends the process once they are back, and ending it here would
// leave them as they are.  Only a shutdown that never comes back is cut
// short, after 5 s.
void AwaitTheOtherEnd() {
  for (int i = 0; i < 500; ++i) {
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

void EndBySignal(int sig) {
  NoteFirstSignal(sig);
  if (!RunShutdown()) AwaitTheOtherEnd();
  dev::KeyboardRestoreTerminal();
  // The process ends by the first of the signals, wherever it landed.
  sig = first_signal.load();
  sigset_t none;
  sigemptyset(&none);
  SetAction(sig, SIG_DFL, none);
  raise(sig);
  Unblock(sig);  // delivered here, and the process ends
}

void OnEndSignal(int sig) {
  NoteFirstSignal(sig);
  if (dev::locks_held > 0) {
    if (dev::deferred_signal == 0) dev::deferred_signal = sig;
    return;
  }
  EndBySignal(sig);
}

bool Foreground() {
  const int fd = isatty(0) ? 0 : 1;
  const pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

sigset_t end_mask;  // held while a handler runs: set at power-on
void OnContinue(int);

// Ctrl+Z: the terminal as it was, then the stop itself; the continue signal
// takes the terminal again.
void OnTerminalStop(int) {
  const int saved = errno;
  dev::TheOutputs().suspend();
  dev::KeyboardRestoreTerminal();
  sigset_t none;
  sigemptyset(&none);
  SetAction(SIGTSTP, SIG_DFL, none);
  raise(SIGTSTP);
  Unblock(SIGTSTP);  // stopped here until continued
  SetAction(SIGTSTP, &OnTerminalStop, end_mask);
  errno = saved;
}

// Continued (fg, bg, kill -CONT): in the foreground the keys come as typed
// again and the picture is drawn whole; in the background the terminal
// belongs to the shell, and a later fg continues once more.
void OnContinue(int) {
  const int saved = errno;
  if (Foreground()) {
    dev::KeyboardRetakeTerminal();
    dev::TheOutputs().resume();
  }
  errno = saved;
}

// Where the process found the default action: a signal it inherited as
// ignored (nohup) stays ignored, and a host's own handler stays.
void InstallSignal(int sig, void (*handler)(int)) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
  SetAction(sig, handler, end_mask);
}

void InstallSignals() {
  EndSignals(end_mask);
  sigaddset(&end_mask, SIGTSTP);
  sigaddset(&end_mask, SIGCONT);
  // The shell may take the terminal back before the handler has given it
  // back (sh -c zplay: the shell in between stops or dies at once): with
  // SIGTTOU held, the terminal's modes are set all the same instead of
  // stopping the process in the middle of its handler.
  sigaddset(&end_mask, SIGTTOU);
  for (int sig : kEndSignals) InstallSignal(sig, &OnEndSignal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) InstallSignal(sig, &OnEndSignal);
  InstallSignal(SIGTSTP, &OnTerminalStop);
  InstallSignal(SIGCONT, &OnContinue);
}

// The devices in the order they come up.  At power-on each claims its I/O
// ports and is reset; Reset runs the resets again.  The memory's capacity,
// the keyboard's terminal and the clock are set up at power-on only.
struct Device {
  void (*claim_ports)();  // nullptr: the device has no ports
  void (*reset)();
};
constexpr Device devices[] = {
    {nullptr, dev::VectorsReset},        {nullptr, dev::BiosTicksReset}, {dev::PitClaimPorts, dev::PitReset},
    {dev::PicClaimPorts, dev::PicReset}, {nullptr, dev::KeyboardReset},  {dev::VgaClaimPorts, dev::VgaReset},
    {nullptr, dev::TextReset},           {nullptr, dev::LogReset},       {nullptr, OutputsReset},
    {nullptr, dev::StopReset},
};

void ResetDevices() {
  for (const Device& d : devices) d.reset();
}

void PowerOn(const Settings& wanted) {
  settings = wanted;
  settings.memory = dev::MemoryPowerOn(wanted.memory);
  for (const Device& d : devices) {
    if (d.claim_ports) d.claim_ports();
  }
  ResetDevices();
  dev::KeyboardPowerOn(settings.keys == KeySource::Stdin);
  dev::ClockStart(settings.clock);
  std::atexit(&AtExit);
  InstallSignals();
}

// With power_mu held.  False when the machine is on or coming up already.
bool PowerOnLocked(const Settings& wanted) {
  if (powered.load() || powering) return false;
  powering = true;
  PowerOn(wanted);
  // Every device is up: the frontend (and any thread it starts) may use the
  // machine's entry points from here on.
  powered.store(true, std::memory_order_release);
  dev::TheOutputs().chosen();
  powering = false;
  return true;
}

}  // namespace

namespace dev {
constinit thread_local int locks_held = 0;
constinit thread_local int deferred_signal = 0;

void CarryOutDeferredSignal() {
  // As the handler would have run: the ending signals held meanwhile.
  pthread_sigmask(SIG_BLOCK, &end_mask, nullptr);
  const int sig = deferred_signal;
  deferred_signal = 0;  // the shutdown path takes locks of its own
  EndBySignal(sig);
  std::abort();  // not reached: the signal ends the process
}

const Settings& PowerOnSettings() { return settings; }

void SetOutputs(const Outputs* o) { outputs.store(o ? o : &kNoOutputs); }
const Outputs& TheOutputs() { return *outputs.load(std::memory_order_acquire); }

void NoteProgramAtWork() {
  if (!at_work.load(std::memory_order_relaxed)) at_work.store(true, std::memory_order_relaxed);
}

MachineThreadSignals::MachineThreadSignals() {
  sigset_t all;
  EndSignals(all);
  sigaddset(&all, SIGTSTP);
  sigaddset(&all, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &all, &old_);
}

MachineThreadSignals::~MachineThreadSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void EnsurePowerOn() {
  if (powered.load(std::memory_order_acquire)) return;
  dev::Lock lk(power_mu);
  if (powered.load() || powering) return;
  PowerOnLocked(EnvironmentSettings());
}

}  // namespace dev

bool Configure(const Settings& wanted) {
  if (powered.load(std::memory_order_acquire)) return false;
  dev::Lock lk(power_mu);
  if (!PowerOnLocked(wanted)) return false;
  dev::TheOutputs().prepare();  // a host's own choice: the window is made while it loads
  return true;
}

bool Reconfigure(const Settings& wanted) {
  if (Configure(wanted)) return true;
  dev::Lock lk(power_mu);
  if (at_work.load() || powering) return false;
  // Nothing has been shown or timed yet: power on again, keeping the heap
  // (blocks may be held) and the shutdown hooks.  No window or terminal has
  // opened (they open at the first graphics mode): the choice is made anew.
  dev::ClockStop();
  const uint64_t memory = settings.memory;
  settings = wanted;
  settings.memory = memory;
  ResetDevices();
  dev::KeyboardPowerOn(settings.keys == KeySource::Stdin);
  dev::ClockStart(settings.clock);
  dev::TheOutputs().chosen();
  dev::TheOutputs().prepare();
  at_work.store(false);
  return true;
}

bool MachineReady(std::string& why) {
  dev::EnsurePowerOn();
  return dev::ClockReady(why);
}

Settings CurrentSettings() {
  dev::EnsurePowerOn();
  return settings;
}

void Reset() {
  dev::EnsurePowerOn();
  ResetDevices();
  if (dev::ClockHeld()) dev::ClockHold(false);
  SetWaitTap(nullptr);
  SetClockRate(1.0);
  at_work.store(false);
}

void AddShutdownHook(void (*hook)()) {
  dev::EnsurePowerOn();
  if (!hook) return;
  dev::Lock lk(hooks_mu);
  int top = -1;
  for (int i = 0; i < kMaxHooks; ++i) {
    if (hooks[i].load() == hook) return;
    if (hooks[i].load()) top = i;
  }
  if (top + 1 < kMaxHooks) hooks[top + 1].store(hook);
}

void RemoveShutdownHook(void (*hook)()) {
  dev::EnsurePowerOn();
  dev::Lock lk(hooks_mu);
  int w = 0;
  for (int i = 0; i < kMaxHooks; ++i) {
    auto h = hooks[i].load();
    if (h && h != hook) hooks[w++].store(h);
  }
  for (int i = w; i < kMaxHooks; ++i) hooks[i].store(nullptr);
}

}  // namespace vpc
