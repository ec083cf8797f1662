// A module of its own: its run time copy has its own exit chain.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/rtl/system.h"

namespace {

// Plain storage: C++ objects of the library may be gone when it unloads.
char logPath[512];
rtl::ExitProcPtr Chain = nullptr;

void LibExitProc() {
  int fd = ::open(logPath, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t w = ::write(fd, "L", 1);
    ::close(fd);
  }
  rtl::ExitProc = Chain;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void rtltest_start(const char* log) {
  std::strncpy(logPath, log, sizeof logPath - 1);
  rtl::SystemInit(true);
  Chain = rtl::ExitProc;
  rtl::ExitProc = LibExitProc;
}

extern "C" __attribute__((visibility("default"))) void* rtltest_exitproc() {
  return reinterpret_cast<void*>(rtl::ExitProc);
}
