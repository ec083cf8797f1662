// The language run time that every module (program or shared library) links
// its own copy of: heap, exit chain, program end, the file layer, start-up.
// Module-wide state (the exit chain, the pending I/O error) exists once per
// module; memory and devices come from the one virtual PC of the process.
#pragma once

#include <cstdint>
#include <string>

namespace rtl {

// ---- start-up: the run time's own start, first of a module's start-up steps.
// Registers the module's exit chain with the machine for SIGINT/SIGTERM and,
// in a program, for the normal end of main.
void SystemInit();

// ---- heap (blocks of at most 65520 bytes)
// A block that cannot be allocated is fatal run-time error 203.
void* GetMem(uint32_t size);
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
// error and ends the process with status N.
[[noreturn]] void RunError(int code, const char* where = nullptr);

// ---- file layer: untyped files of one-byte records, {$I-} style
struct File {
  int fd = -1;
  std::string name;
};
void Assign(File& f, const std::string& name);
// Opens for reading only; an empty name or a missing file fails (IOResult 2,
// or the errno the system gives).
void Reset(File& f);
// Reads exactly `count` bytes; `*result` gets the bytes read.  Fewer than
// `count` (end of file) or a failed read leave a pending error.
void BlockRead(File& f, void* buffer, uint32_t count, uint32_t* result);
void Close(File& f);  // a file not open leaves a pending error (103)
// The pending I/O error, consumed by asking.
int IOResult();

}  // namespace rtl
