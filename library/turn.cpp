// The library's turn, and what a refused or failed call tells its thread.
#include "library/turn.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "library/zindelo_host.h"
#include "platform/vpc/vpc.h"
#include "player/player.h"

namespace zindelo {
namespace {

// The thread whose call is in progress, 0 between calls.  Taken with acquire
// and given back with release: a call sees everything the calls before it
// did, on whichever thread they ran.
std::atomic<pid_t> busy{0};

// A plain buffer: a thread_local with a destructor would keep the library
// from ever being unloaded.
thread_local char failure[256];

// This thread's holds (busy is this thread's while there are any), and
// whether one of its calls is in progress (a hook it runs calls back).
thread_local int holds = 0;
thread_local bool in_call = false;

constexpr char kNested[] = "called from inside a call of the library (a hook or a handler it runs); refused";
constexpr char kOther[] =
    "another thread's call of the library is in progress (calls must not overlap); refused";
constexpr char kOtherHold[] = "another thread holds the library (zindelo_hold); refused";

void Say(const char* why) { std::snprintf(failure, sizeof failure, "%s", why); }

// A child of fork has only the thread that forked: if that thread was in a
// call (fork from a hook), the child's thread (another id) carries it on.  A
// call in progress on any other thread never ends in the child.
pid_t forking = 0;
__attribute__((constructor)) void AtForkHandoff() {
  pthread_atfork([] { forking = gettid(); }, nullptr,
                 [] {
                   if (busy.load() == forking) busy.store(gettid());
                 });
}

}  // namespace

// Another thread's hold, or only its call: said as such.
std::atomic<bool> holding{false};

Turn::Turn() : mine_(false), held_(false) {
  if (holds > 0 && !in_call) {
    // The holder's own call: the turn is already this thread's.
    mine_ = held_ = in_call = true;
    failure[0] = 0;
    return;
  }
  const pid_t me = gettid();
  pid_t seen = 0;
  mine_ = busy.compare_exchange_strong(seen, me, std::memory_order_acquire);
  if (mine_) {
    in_call = true;
    failure[0] = 0;
  } else {
    Say(seen == me ? kNested : holding.load() ? kOtherHold : kOther);
  }
}

Turn::~Turn() {
  if (!mine_) return;
  in_call = false;
  if (!held_) busy.store(0, std::memory_order_release);
}

bool Hold() {
  if (in_call) {
    Say(kNested);
    return false;
  }
  if (holds > 0) {
    ++holds;
    failure[0] = 0;
    return true;
  }
  const pid_t me = gettid();
  pid_t seen = 0;
  if (!busy.compare_exchange_strong(seen, me, std::memory_order_acquire)) {
    Say(seen == me ? kNested : holding.load() ? kOtherHold : kOther);
    return false;
  }
  holds = 1;
  holding.store(true);
  failure[0] = 0;
  return true;
}

bool Release() {
  if (in_call) {
    Say(kNested);
    return false;
  }
  if (holds == 0) {
    Say("this thread does not hold the library (zindelo_hold); refused");
    return false;
  }
  failure[0] = 0;
  if (--holds == 0) {
    holding.store(false);
    busy.store(0, std::memory_order_release);
  }
  return true;
}

std::atomic<int> last_end{0};
std::atomic<uint64_t> playing{0};
std::atomic<uint64_t> playback_start{0};

uint64_t NextToken() {
  static std::atomic<uint64_t> tokens{0};
  return ++tokens;
}

int EndedByQuit(int signal) {
  return signal == vpc::QuitAsked::kLostDisplay   ? ZINDELO_ENDED_BY_LOST_DISPLAY
         : signal == vpc::QuitAsked::kFileDropped ? ZINDELO_ENDED_BY_DROP
         : signal == player::kNextFile            ? ZINDELO_ENDED_BY_NEXT
         : signal == player::kPreviousFile        ? ZINDELO_ENDED_BY_PREVIOUS
         : signal != 0                            ? ZINDELO_ENDED_BY_INTERRUPT
                                                  : ZINDELO_ENDED_BY_QUIT;
}

InHook::InHook() : was_(in_call) { in_call = true; }
InHook::~InHook() { in_call = was_; }

void SetFailure(const std::string& why) { Say(why.c_str()); }

const char* Failure() { return failure; }

bool MachineReady() {
  std::string why;
  if (vpc::MachineReady(why)) return true;
  Say(why.c_str());
  return false;
}

}  // namespace zindelo
