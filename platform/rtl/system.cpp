// The run time's heap, exit chain, program end and start-up.  This file is
// linked into every module, so its state (the chain, its guard) is the
// module's own.
#include "platform/rtl/system.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/vpc/vpc.h"

namespace rtl {

ExitProcPtr ExitProc = nullptr;
int ExitCode = 0;

namespace {

bool initialised = false;
bool libraryModule = false;
bool chainStarted = false;
bool chainRunning = false;

// Standard error without stdio: the report must get out even when the end
// comes from a signal hook or with stdio in a bad state.
void WriteErr(const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(2, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s += w;
    n -= size_t(w);
  }
}

int32_t Clamp(size_t v) { return v > size_t(INT32_MAX) ? INT32_MAX : int32_t(v); }

// A shared library's copy of the run time runs its chain when the library is
// unloaded, and takes it off the machine's hooks so that a later signal does
// not call into unmapped code.  A program's chain has run at exit already and
// its code stays mapped to the end.
__attribute__((destructor)) void ModuleEnd() {
  if (!initialised || !libraryModule) return;
  RunExitChain();
  vpc::RemoveShutdownHook(&RunExitChain);
}

}  // namespace

void SystemInit(bool library) {
  if (initialised) return;
  initialised = true;
  libraryModule = library;
  ExitCode = 0;
  // The machine first (this powers it on and registers its own end), then the
  // chain's atexit: registered later, it runs earlier, while the machine is
  // still up for the exit procedures.
  vpc::AddShutdownHook(&RunExitChain);
  if (!library) std::atexit(&RunExitChain);
}

void RunExitChain() {
  // Once per module.  A call from inside an exit procedure (a Halt or run-time
  // error there) goes on with the older procedures, so each still runs once.
  if (chainStarted && !chainRunning) return;
  chainStarted = true;
  chainRunning = true;
  for (;;) {
    // Taken and cleared in one step: a signal hook arriving here must not get
    // the same procedure again.
    ExitProcPtr p = __atomic_exchange_n(&ExitProc, nullptr, __ATOMIC_SEQ_CST);
    if (!p) break;
    p();
  }
  chainRunning = false;
}

void Halt(int code) {
  ExitCode = code;
  RunExitChain();
  std::exit(code);
}

namespace {
[[noreturn]] void ReportAndEnd(int code, const char* where, void* caller) {
  ExitCode = code;
  RunExitChain();
  char buf[160];
  int n;
  if (where)
    n = std::snprintf(buf, sizeof buf, "Runtime error %d at %.100s.\n", code, where);
  else
    n = std::snprintf(buf, sizeof buf, "Runtime error %d at %016llX.\n", code,
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(caller)));
  if (n > 0) WriteErr(buf, std::min(size_t(n), sizeof buf - 1));
  std::exit(code);
}
}  // namespace

void RunError(int code, const char* where) { ReportAndEnd(code, where, __builtin_return_address(0)); }

void* GetMem(uint32_t size, uint32_t slack) {
  void* p = vpc::MemAlloc(size, slack);
  if (!p) ReportAndEnd(203, nullptr, __builtin_return_address(0));
  return p;
}

void FreeMem(void* block, uint32_t size) {
  if (block) vpc::MemFree(block, size);
}

int32_t MaxAvail() { return Clamp(vpc::MemMaxAvail()); }
int32_t MemAvail() { return Clamp(vpc::MemAvail()); }

}  // namespace rtl
