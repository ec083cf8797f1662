// Program end: the engine's exit procedure puts the system timer back when
// playback installed it and DoneFlic did not, and leaves the timer alone
// otherwise.  Each case ends a child process through the run time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "engine/Brenmoor.h"
#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"
#include "timer/Timer.h"

namespace {

vpc::IntHandler g_bios = nullptr;

// Installed before the engine's hook, so the chain reaches it only when the
// engine's exit procedure has handed on to the earlier one.
void ReportTimer() {
  bool ports = false, vector8 = false;
  for (const vpc::Event& e : vpc::LogTake()) {
    if ((e.kind == vpc::Ev::Out8 || e.kind == vpc::Ev::Out16) && (e.a == 0x40 || e.a == 0x43)) ports = true;
    if (e.kind == vpc::Ev::SetVec && e.a == Timer::TIMERINTR) vector8 = true;
  }
  std::fprintf(stderr, "[ports %s, vector8 %s, handler %s, restored %s]\n", ports ? "written" : "untouched",
               vector8 ? "set" : "untouched", vpc::GetIntVec(Timer::TIMERINTR) == g_bios ? "bios" : "other",
               Brenmoor::TimerRestored ? "yes" : "no");
  std::fflush(stderr);
}

void StartProgram() {
  g_bios = vpc::GetIntVec(Timer::TIMERINTR);
  rtl::ExitProc = ReportTimer;
  Brenmoor::StartUp();
}

// What playback does to the timer before it runs the frames.
void PlayLikeInstall() {
  Timer::InstallFastTimer();
  Brenmoor::TimerRestored = false;
}

enum class End { Halt, RunError, NormalEnd };
struct ExitCase {
  const char* name;
  bool play;
  bool done;
  End end;
  int status;
  const char* report;
};

const char* const kRestored = "\\[ports written, vector8 set, handler bios, restored yes\\]";
const char* const kUntouched = "\\[ports untouched, vector8 untouched, handler bios, restored yes\\]";

const ExitCase kExitCases[] = {
    {"played_then_halt", true, false, End::Halt, 0, kRestored},
    {"played_then_runerror", true, false, End::RunError, 203, kRestored},
    {"played_done_then_halt", true, true, End::Halt, 0, kUntouched},
    {"played_then_normal_end", true, false, End::NormalEnd, 0, kRestored},
    {"never_played_halt", false, false, End::Halt, 0, kUntouched},
    {"never_played_normal_end", false, false, End::NormalEnd, 0, kUntouched},
    {"never_played_done_runerror", false, true, End::RunError, 203, kUntouched},
};

class ProgramEnd : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProgramEnd, TimerOnTheWayOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ExitCase& c = GetParam();
  EXPECT_EXIT(
      {
        rtl::SystemInit();  // a program's end of main runs the chain
        StartProgram();
        if (c.play) PlayLikeInstall();
        if (c.done) Brenmoor::DoneFlic();
        vpc::LogEnable(true);  // only what happens from here to the end
        if (c.end == End::Halt) rtl::Halt(c.status);
        if (c.end == End::NormalEnd) std::exit(c.status);
        rtl::RunError(c.status);
      },
      ::testing::ExitedWithCode(c.status), c.report);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramEnd, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
