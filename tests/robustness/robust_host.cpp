// A small host of libzindelo.so, loaded with dlopen as any program would.
//
//   robust_host LIB play FILE...       each file: INITFLIC, READFRAMES(1, 0),
//                                      one pass of ZINDELO, DONEFLIC; prints
//                                      the result codes; unloads the library
//   robust_host LIB forever FILE REPORT plays FILE until the process is ended
//                                      by a signal; prints "loading" and
//                                      "playing" as it gets there
//   robust_host LIB threaded FILE REPORT as forever, with two threads of the
//                                      host's own that take any signal
//
// In `forever` the host puts its own hook on the machine's signal path before
// the library's start adds the library's (hooks run newest first), so it runs
// after the library's exit chain and writes to REPORT whether interrupt
// vector 8 is the BIOS handler again.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "library/zindelo.h"
#include "platform/vpc/vpc.h"
#include "tests/support/support.h"

namespace {

struct Api {
  uint8_t (*init)(const uint8_t*);
  uint8_t (*read)(uint16_t, uint16_t);
  uint8_t (*play)(uint16_t);
  void (*done)();
};

int reportFd = -1;
vpc::IntHandler biosTimer = nullptr;

void Report() {
  const char* line = vpc::GetIntVec(8) == biosTimer ? "vector 8 restored\n" : "vector 8 NOT restored\n";
  if (reportFd >= 0) {
    ssize_t n = write(reportFd, line, std::strlen(line));
    (void)n;
  }
}

// A host's own thread: it holds no signal, so an ending signal may land on
// it as well as on the thread that plays.
void* Idler(void*) {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  for (;;) pause();
  return nullptr;
}

template <typename F>
bool Bind(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  return slot != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: robust_host LIB play FILE... | robust_host LIB forever|threaded FILE REPORT\n");
    return 2;
  }
  const std::string mode = argv[2];
  const bool forever = mode == "forever" || mode == "threaded";
  if (mode == "threaded") {
    for (int i = 0; i < 2; ++i) {
      pthread_t t;
      if (pthread_create(&t, nullptr, &Idler, nullptr) != 0) return 2;
      pthread_detach(t);
    }
  }
  if (forever) {
    if (argc != 5) return 2;
    reportFd = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    biosTimer = vpc::GetIntVec(8);
    vpc::AddShutdownHook(Report);
  } else {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::SetDisplay(vpc::Display::None);
  }

  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "robust_host: %s\n", dlerror());
    return 2;
  }
  Api api{};
  if (!Bind(lib, "INITFLIC", api.init) || !Bind(lib, "READFRAMES", api.read) ||
      !Bind(lib, "ZINDELO", api.play) || !Bind(lib, "DONEFLIC", api.done)) {
    std::fprintf(stderr, "robust_host: an export is missing\n");
    return 2;
  }

  uint8_t name[256];
  if (forever) {
    tsupport::PStr(argv[3], name);
    std::printf("loading\n");
    std::fflush(stdout);
    uint8_t rc = api.init(name);
    if (rc == 0) rc = api.read(1, 0);
    std::printf("playing\n");
    std::fflush(stdout);
    if (rc == 0) rc = api.play(0);
    // Only a key ends a playback; none comes here.
    std::printf("ended with %u\n", unsigned(rc));
    api.done();
    return 3;
  }

  for (int i = 3; i < argc; ++i) {
    tsupport::PStr(argv[i], name);
    uint8_t read = 0xFF, play = 0xFF;
    const uint8_t init = api.init(name);
    if (init == 0) read = api.read(1, 0);
    if (init == 0 && read == 0) {
      vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + 1, 0x011B);
      play = api.play(1);
      vpc::BiosSetMode(3);
      if (vpc::KeyPressed()) vpc::ReadKey();
    }
    api.done();
    std::printf("%s: %u %u %u\n", argv[i], unsigned(init), unsigned(read), unsigned(play));
  }
  dlclose(lib);
  return 0;
}
