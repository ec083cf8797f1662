// What a file holds, for a host without a reader of FLIC files of its own
// (the Python module): the report zplay --info and the page's facts give,
// from the same room (flic/facts.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "flic/facts.h"
#include "library/turn.h"
#include "library/zindelo.h"
#include "library/zindelo_host.h"

#define ZINDELO_API extern "C" __attribute__((visibility("default")))

ZINDELO_API const char* zindelo_file_facts(const char* path, uint16_t speed) {
  // Each thread's own: the call reads a file and touches no machine.
  thread_local std::string report;
  report.clear();
  if (!path) {
    zindelo::SetFailure("no file named");
    return report.c_str();
  }
  int fd;
  do fd = open(path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    zindelo::SetFailure(std::string(path) + ": " + std::strerror(errno));
    return report.c_str();
  }
  const flic::Facts f = flic::Examine(fd);
  close(fd);
  std::string why;
  if (f.changed || !f.header)
    why = flic::Explain(ZINDELO_READ_ERROR, f, false);
  else if (f.magic != Brenmoor::kFliMagic && f.magic != Brenmoor::kFlcMagic)
    why = flic::Explain(ZINDELO_NOT_A_FLIC, f, false);
  if (!why.empty()) {
    zindelo::SetFailure(std::string(path) + ": " + why);
    return report.c_str();
  }
  zindelo::SetFailure("");
  report = flic::Report(f, speed);
  return report.c_str();
}
