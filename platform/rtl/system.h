// The language run time that every module (program or shared library) links
// its own copy of: heap, exit chain, program end, the file layer, start-up.
// Module-wide state (the exit chain, the pending I/O error) exists once per
// module; memory and devices come from the one virtual PC of the process.
#pragma once

#include <cstdint>
#include <string>

namespace rtl {

// ---- start-up: the run time's own start, first of a module's start-up steps.
// A module's entry (main of a program, the constructor of a shared library)
// starts its layers in this order:
//   rtl::SystemInit();      // run time: exit chain hooks
//   rtl::CrtInit();         // console: text mode, LastMode
//   rtl::GraphInit();       // graphics kernel defaults
//   Brenmoor::StartUp();    // then the units' start-up hooks, which put
//                           // their exit procedures into the chain
// SystemInit registers the module's exit chain with the machine for
// SIGINT/SIGTERM.  A program (library = false) also gets it run at the normal
// end of main (atexit).  A shared library (library = true) runs
// RunExitChain itself from its unload entry (destructor, WEP); the run time
// also runs it, and takes it off the machine's signal hooks, when the library
// is unloaded.
void SystemInit(bool library = false);

// ---- heap (blocks of at most 65520 bytes)
// A block that cannot be allocated is fatal run-time error 203.  `slack`
// bytes more follow the block, outside the heap's count.
void* GetMem(uint32_t size, uint32_t slack = 0);
void FreeMem(void* block, uint32_t size);
int32_t MaxAvail();  // largest free block
int32_t MemAvail();  // total free memory

// ---- exit chain
// A unit saves ExitProc, puts its own procedure there, and its procedure puts
// the saved one back when it runs.  The chain runs newest first.
using ExitProcPtr = void (*)();
extern ExitProcPtr ExitProc;
extern int ExitCode;
// Runs the chain: while ExitProc is set, take it, clear it, call it.  Runs at
// most once per module, however the end comes.
void RunExitChain();
[[noreturn]] void Halt(int code);
// Runs the exit chain, then writes "Runtime error N at <where>." to standard
// error and ends the process with status N.  Without a `where` the place is
// the caller's address, 16 hex digits.
[[noreturn]] void RunError(int code, const char* where = nullptr);

// ---- file layer: untyped files of one-byte records, {$I-} style
struct File {
  int fd = -1;
  std::string name;
};
void Assign(File& f, const std::string& name);
// Opens for reading only; the name is used whole.  Failures leave a pending
// error: 2 no such file (also an empty name or one holding a NUL), 3 no such
// path, 4 no free handle, 5 access refused (also a directory), otherwise the
// errno the system gives.
void Reset(File& f);
// Reads exactly `count` bytes; `*result` gets the bytes read.  Fewer than
// `count` (end of file) or a failed read leave a pending error.
void BlockRead(File& f, void* buffer, uint32_t count, uint32_t* result);
void Close(File& f);  // a file not open leaves a pending error (103)
// The pending I/O error, consumed by asking.  The first error stays pending
// until it is asked for; later operations still run.
int IOResult();

}  // namespace rtl
