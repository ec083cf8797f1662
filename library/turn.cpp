// The library's turn, and what a refused or failed call tells its thread.
#include "library/turn.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/vpc/vpc.h"

namespace zindelo {
namespace {

// The thread whose call is in progress, 0 between calls.  Taken with acquire
// and given back with release: a call sees everything the calls before it
// did, on whichever thread they ran.
std::atomic<pid_t> busy{0};

// A plain buffer: a thread_local with a destructor would keep the library
// from ever being unloaded.
thread_local char failure[256];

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

Turn::Turn() {
  const pid_t me = gettid();
  pid_t seen = 0;
  mine_ = busy.compare_exchange_strong(seen, me, std::memory_order_acquire);
  if (mine_) {
    failure[0] = 0;
  } else if (seen == me) {
    Say("called from inside a call of the library (a hook or a handler it runs); refused");
  } else {
    Say("another thread's call of the library is in progress (calls must not overlap); refused");
  }
}

Turn::~Turn() {
  if (mine_) busy.store(0, std::memory_order_release);
}

std::atomic<int> last_end{0};

void SetFailure(const std::string& why) { Say(why.c_str()); }

const char* Failure() { return failure; }

bool MachineReady() {
  std::string why;
  if (vpc::MachineReady(why)) return true;
  Say(why.c_str());
  return false;
}

}  // namespace zindelo
