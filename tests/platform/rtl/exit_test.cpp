// The exit chain: newest first, each procedure once, however the process ends.
#include <dlfcn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"
#include "tests/platform/rtl/testutil.h"

namespace {

using rtltest::AppendLog;
using rtltest::ClearLog;
using rtltest::ReadLog;

// A unit that hooks itself into the chain the way the engine does: keep the
// installed procedure, put its own in, give the kept one back when it runs.
template <char Name>
struct Unit {
  static inline rtl::ExitProcPtr Chain = nullptr;
  static void Proc() {
    const char s[] = {Name, 0};
    AppendLog(s);
    const char e[] = {Name, '\n', 0};
    [[maybe_unused]] ssize_t w = ::write(2, e, 2);
    rtl::ExitProc = Chain;
  }
  static void Install() {
    Chain = rtl::ExitProc;
    rtl::ExitProc = Proc;
  }
};

// A unit whose exit procedure ends the process itself once it has run.
struct HaltingUnit {
  static inline rtl::ExitProcPtr Chain = nullptr;
  static void Proc() {
    AppendLog("H");
    rtl::ExitProc = Chain;
    rtl::Halt(9);
  }
  static void Install() {
    Chain = rtl::ExitProc;
    rtl::ExitProc = Proc;
  }
};

void StartProgram() {
  rtl::SystemInit();
  Unit<'A'>::Install();
  Unit<'B'>::Install();
  Unit<'C'>::Install();
}

bool SignalStatus(int status, int sig) {
  // The machine ends a signalled process the conventional way.
  return (WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
         (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig);
}

struct Ending {
  const char* name;
  void (*end)();
  std::function<bool(int)> status;
  const char* stderrRegex;
};

class ExitChain : public ::testing::Test {
 protected:
  void SetUp() override {
    rtltest::UseFreshChildren();
    ClearLog();
  }
  void TearDown() override { ClearLog(); }
};

TEST_F(ExitChain, RunsNewestFirstOnceOnEveryEnding) {
  const Ending endings[] = {
      {"normal end", [] { std::exit(0); }, ::testing::ExitedWithCode(0), "C\nB\nA\n"},
      {"halt", [] { rtl::Halt(7); }, ::testing::ExitedWithCode(7), "C\nB\nA\n"},
      {"run-time error", [] { rtl::RunError(203); }, ::testing::ExitedWithCode(203),
       "C\nB\nA\nRuntime error 203 at [0-9A-F]+\\.\n"},
      {"run-time error with a place", [] { rtl::RunError(204, "0001:02A0"); }, ::testing::ExitedWithCode(204),
       "C\nB\nA\nRuntime error 204 at 0001:02A0\\.\n"},
      {"heap overflow",
       [] {
         vpc::SetMemoryFree(1000);
         rtl::GetMem(1001);
       },
       ::testing::ExitedWithCode(203), "C\nB\nA\nRuntime error 203 at [0-9A-F]+\\.\n"},
      {"chain run by hand, then halt",
       [] {
         rtl::RunExitChain();
         rtl::Halt(3);
       },
       ::testing::ExitedWithCode(3), "C\nB\nA\n"},
      {"SIGINT", [] { std::raise(SIGINT); }, [](int s) { return SignalStatus(s, SIGINT); }, "C\nB\nA\n"},
      {"SIGTERM", [] { std::raise(SIGTERM); }, [](int s) { return SignalStatus(s, SIGTERM); }, "C\nB\nA\n"},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    ClearLog();
    EXPECT_EXIT(
        {
          StartProgram();
          e.end();
          std::_Exit(99);  // not reached when the ending works
        },
        e.status, e.stderrRegex);
    EXPECT_EQ(ReadLog(), "CBA");
  }
}

TEST_F(ExitChain, HaltInsideAnExitProcedureStillRunsTheOlderOnes) {
  EXPECT_EXIT(
      {
        rtl::SystemInit();
        Unit<'A'>::Install();
        HaltingUnit::Install();
        Unit<'C'>::Install();
        rtl::Halt(1);
      },
      ::testing::ExitedWithCode(9), "");
  EXPECT_EQ(ReadLog(), "CHA");
}

TEST_F(ExitChain, ExitCodeIsSetBeforeTheChainRuns) {
  EXPECT_EXIT(
      {
        rtl::SystemInit();
        static rtl::ExitProcPtr chain = rtl::ExitProc;
        rtl::ExitProc = [] {
          AppendLog(std::to_string(rtl::ExitCode).c_str());
          rtl::ExitProc = chain;
        };
        rtl::RunError(201);
      },
      ::testing::ExitedWithCode(201), "Runtime error 201");
  EXPECT_EQ(ReadLog(), "201");
}

using StartFn = void (*)(const char*);
using ProcFn = void* (*)();

// A shared library has its own chain: loading it does not touch the
// program's, unloading it runs it, and a later signal does not call back into
// the unloaded code.
TEST_F(ExitChain, SharedLibraryRunsItsOwnChainOnUnload) {
  EXPECT_EXIT(
      {
        StartProgram();
        rtl::ExitProcPtr programChain = rtl::ExitProc;
        void* h = ::dlopen(RTL_TESTLIB, RTLD_NOW | RTLD_LOCAL);
        if (!h) std::_Exit(50);
        auto start = reinterpret_cast<StartFn>(::dlsym(h, "rtltest_start"));
        auto proc = reinterpret_cast<ProcFn>(::dlsym(h, "rtltest_exitproc"));
        if (!start || !proc) std::_Exit(51);
        start(rtltest::LogPath().c_str());
        if (rtl::ExitProc != programChain) std::_Exit(52);
        if (proc() == nullptr || proc() == reinterpret_cast<void*>(programChain)) std::_Exit(53);
        ::dlclose(h);
        AppendLog("|");
        std::raise(SIGINT);
        std::_Exit(99);
      },
      [](int s) { return SignalStatus(s, SIGINT); }, "");
  EXPECT_EQ(ReadLog(), "L|CBA");
}

TEST_F(ExitChain, LoadedLibraryChainRunsOnSignalAndAtProcessEnd) {
  struct Case {
    const char* name;
    void (*end)();
    std::function<bool(int)> status;
    const char* log;
  };
  const Case cases[] = {
      // The machine runs its hooks newest first: the library came last.
      {"SIGINT", [] { std::raise(SIGINT); }, [](int s) { return SignalStatus(s, SIGINT); }, "LCBA"},
      // The program's chain at the end of main, then the library as the
      // process unloads it.
      {"normal end", [] { std::exit(0); }, ::testing::ExitedWithCode(0), "CBAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    EXPECT_EXIT(
        {
          StartProgram();
          void* h = ::dlopen(RTL_TESTLIB, RTLD_NOW | RTLD_LOCAL);
          if (!h) std::_Exit(50);
          auto start = reinterpret_cast<StartFn>(::dlsym(h, "rtltest_start"));
          if (!start) std::_Exit(51);
          start(rtltest::LogPath().c_str());
          c.end();
          std::_Exit(99);
        },
        c.status, "");
    EXPECT_EQ(ReadLog(), c.log);
  }
}

}  // namespace
