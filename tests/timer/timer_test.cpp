// The millisecond timer on the virtual PC's simulated clock: what it writes to
// the interval timer and the interrupt controller, when it chains to the
// machine's own IRQ 0 handler, and how the stopwatch waits.
#include <gtest/gtest.h>

#include <vector>

#include "platform/vpc/vpc.h"
#include "timer/Timer.h"

namespace {

using vpc::Ev;

// The interval timer's 1193182 Hz divided by 1000, rounded down. The true rate is therefore
// slightly fast, about 1000.15 interrupts a second.
constexpr int32_t kCounter = 1193;

// The part of a logged event that the tests compare. For a vector change p is the handler's
// address; for the port writes expected here it is 0.
struct Write {
  Ev kind;
  uint16_t a;
  uint32_t b;
  uintptr_t p;
  bool operator==(const Write&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << "{kind " << int(w.kind) << ", a " << std::hex << w.a << ", b " << w.b << ", p " << w.p
            << std::dec << "}";
}

// Keeps the log's order, so comparing the result with a list checks the sequence of the writes as
// well as their values.
std::vector<Write> Writes(const std::vector<vpc::Event>& log) {
  std::vector<Write> out;
  for (const auto& e : log) out.push_back({e.kind, e.a, e.b, e.p});
  return out;
}

uintptr_t Addr(vpc::IntHandler h) { return reinterpret_cast<uintptr_t>(h); }

// Writing 0x20 to port 0x20 is the end-of-interrupt command to the first interrupt controller.
// Without it the controller would hold back further timer interrupts.
bool IsEoi(const vpc::Event& e) { return e.kind == Ev::Out8 && e.a == 0x20 && e.b == 0x20; }

// Timer and the virtual PC keep their state in statics, which outlive a single test. Each test
// therefore starts by noting the machine's handler and ends by putting it back.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    bios_ = vpc::GetIntVec(Timer::TIMERINTR);
    ASSERT_NE(bios_, nullptr);
    // Fails if an earlier test left the fast timer installed; bios_ would then be the wrong
    // handler to compare with.
    ASSERT_NE(bios_, &Timer::Handler);
  }
  void TearDown() override {
    // Runs after tests that have already restored, or never installed, too. RestoreTimer does
    // nothing in those cases.
    Timer::RestoreTimer();
    vpc::LogEnable(false);
  }
  vpc::IntHandler bios_ = nullptr;
};

TEST_F(TimerTest, InstallWritesVectorThenModeThenDivisorLowHigh) {
  vpc::LogEnable(true);
  Timer::InstallFastTimer();
  // Mode byte 0x34 selects channel 0, low byte then high byte, rate generator. The divisor follows
  // in that order: 0xA9 then 0x04 make 0x04A9, which is 1193.
  const std::vector<Write> want = {
      {Ev::SetVec, 8, 0, Addr(&Timer::Handler)},
      {Ev::Out8, 0x43, 0x34, 0},
      {Ev::Out8, 0x40, 0xA9, 0},
      {Ev::Out8, 0x40, 0x04, 0},
  };
  EXPECT_EQ(Writes(vpc::LogTake()), want);
  EXPECT_EQ(Timer::counter, kCounter);
  EXPECT_EQ(Timer::clock_ticks, 0);
  EXPECT_EQ(Timer::BIOSTimerHandler, bios_);
  EXPECT_EQ(vpc::GetIntVec(8), &Timer::Handler);
}

TEST_F(TimerTest, RestoreWritesDefaultRateThenPutsSavedHandlerBack) {
  Timer::InstallFastTimer();
  vpc::LogEnable(true);
  Timer::RestoreTimer();
  // A divisor of 0 counts as 65536, the usual 18.2 Hz. The rate goes back before the vector, so
  // the machine's handler is never left attached directly to the fast rate.
  const std::vector<Write> want = {
      {Ev::Out8, 0x43, 0x34, 0},
      {Ev::Out8, 0x40, 0x00, 0},
      {Ev::Out8, 0x40, 0x00, 0},
      {Ev::SetVec, 8, 0, Addr(bios_)},
  };
  EXPECT_EQ(Writes(vpc::LogTake()), want);
  EXPECT_EQ(vpc::GetIntVec(8), bios_);
}

TEST_F(TimerTest, RestoreWithoutInstallTouchesNothing) {
  vpc::LogEnable(true);
  Timer::RestoreTimer();
  Timer::CleanUpTimer();
  EXPECT_TRUE(vpc::LogTake().empty());
  EXPECT_EQ(vpc::GetIntVec(8), bios_);
}

// If the second install saved the vector again, it would save Timer::Handler itself, and chaining
// would call back into the same handler without end.
TEST_F(TimerTest, SecondInstallKeepsTheMachinesHandler) {
  Timer::InstallFastTimer();
  Timer::InstallFastTimer();
  EXPECT_EQ(Timer::BIOSTimerHandler, bios_);
  EXPECT_EQ(vpc::GetIntVec(8), &Timer::Handler);
  // Still chains to the machine's handler, not to itself.
  const uint32_t before = vpc::BiosTicks();
  // Each Idle brings one interrupt. 55 of them add up to 55 * 1193 = 65615, just past 65536, so
  // exactly one chain is due.
  for (int i = 0; i < 55; ++i) vpc::Idle();
  EXPECT_EQ(vpc::BiosTicks() - before, 1u);

  vpc::LogEnable(true);
  Timer::RestoreTimer();
  for (const auto& e : vpc::LogTake()) {
    if (e.kind == Ev::SetVec) {
      EXPECT_EQ(e.p, Addr(bios_));
    }
  }
  EXPECT_EQ(vpc::GetIntVec(8), bios_);
  // A second restore has nothing left to undo.
  vpc::LogEnable(true);
  Timer::RestoreTimer();
  EXPECT_TRUE(vpc::LogTake().empty());
}

// For a refused frequency counter is just a filler: the test then expects the divisor from the
// install to stay.
struct FreqCase {
  uint16_t frequency;
  bool accepted;
  int32_t counter;  // when accepted
};

std::ostream& operator<<(std::ostream& os, const FreqCase& c) { return os << c.frequency << "Hz"; }

class SetTimerRange : public TimerTest, public ::testing::WithParamInterface<FreqCase> {};

TEST_P(SetTimerRange, DivisorOrRefusal) {
  const FreqCase c = GetParam();
  Timer::InstallFastTimer();
  vpc::LogEnable(true);
  // The handler passed is the one already installed, so the frequency alone decides the outcome. A
  // refusal must come before anything is written.
  EXPECT_EQ(Timer::SetTimer(&Timer::Handler, c.frequency), c.accepted);
  const auto log = vpc::LogTake();
  if (!c.accepted) {
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Timer::counter, kCounter);
    EXPECT_EQ(vpc::GetIntVec(8), &Timer::Handler);
  } else {
    EXPECT_EQ(Timer::counter, c.counter);
    ASSERT_GE(log.size(), 3u);
    const std::vector<Write> all = Writes(log);
    // Just the last three events are compared, which leaves room for a vector change ahead of
    // them. The size check above keeps end() - 3 inside the log.
    const std::vector<Write> tail(all.end() - 3, all.end());
    const std::vector<Write> want = {
        {Ev::Out8, 0x43, 0x34, 0},
        {Ev::Out8, 0x40, uint32_t(c.counter & 0xFF), 0},
        {Ev::Out8, 0x40, uint32_t(c.counter >> 8), 0},
    };
    EXPECT_EQ(tail, want);
  }
  EXPECT_EQ(Timer::BIOSTimerHandler, bios_);
}

// The divisor is rounded down and must fit 16 bits. 1193182 / 18 is 66287, too large, while 19
// gives 62799. 1001 gives 1191.99, kept as 1191, and 65535 gives 18. Zero has no divisor at all.
INSTANTIATE_TEST_SUITE_P(Frequencies, SetTimerRange,
                         ::testing::Values(FreqCase{0, false, 0}, FreqCase{18, false, 0},
                                           FreqCase{19, true, 62799}, FreqCase{1000, true, 1193},
                                           FreqCase{1001, true, 1191}, FreqCase{65535, true, 18}));

// After n interrupts the machine's handler has run (n * 1193) div 65536 times,
// the remainder is in clock_ticks, and every interrupt was acknowledged once.
class ChainAfter : public TimerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChainAfter, InterruptsThroughTheMachine) {
  const int n = GetParam();
  Timer::InstallFastTimer();
  // Sets curtick to zero, so that it equals n after the loop.
  Timer::StartTimer();
  const uint32_t bios0 = vpc::BiosTicks();
  vpc::LogEnable(true);
  for (int i = 0; i < n; ++i) vpc::Idle();
  int eois = 0;
  for (const auto& e : vpc::LogTake()) eois += IsEoi(e);
  EXPECT_EQ(Timer::curtick.load(), n);
  // The install left clock_ticks at 0, so quotient and remainder are exact. For n = 110 the sum is
  // 131230: two chains, with 158 left over.
  EXPECT_EQ(vpc::BiosTicks() - bios0, uint32_t(int64_t(n) * kCounter / 65536));
  EXPECT_EQ(Timer::clock_ticks, int32_t(int64_t(n) * kCounter % 65536));
  // A chained interrupt must not be acknowledged twice, once by the machine's handler and once by
  // Timer's.
  EXPECT_EQ(eois, n);
}

// 54, 55 and 56 surround the first chain, 109 and 110 the second; the larger counts would show a
// remainder that drifts.
INSTANTIATE_TEST_SUITE_P(Counts, ChainAfter, ::testing::Values(1, 54, 55, 56, 109, 110, 1000, 4321));

TEST_F(TimerTest, FirstChainOnThe55thInterruptLeaving79) {
  Timer::InstallFastTimer();
  const uint32_t bios0 = vpc::BiosTicks();
  int first = 0;
  // Stops at the first change of the BIOS tick count. If none comes within 60 interrupts, first
  // stays 0 and the check below fails.
  for (int i = 1; i <= 60 && first == 0; ++i) {
    vpc::LogEnable(true);
    vpc::Idle();
    const auto log = vpc::LogTake();
    int eois = 0;
    for (const auto& e : log) eois += IsEoi(e);
    ASSERT_EQ(eois, 1) << "interrupt " << i;
    if (vpc::BiosTicks() != bios0) first = i;
  }
  EXPECT_EQ(first, 55);
  // 55 * 1193 - 65536 = 79. The excess is carried over and not cleared, which keeps the time of
  // day from falling behind.
  EXPECT_EQ(Timer::clock_ticks, 79);
}

// Called directly, one interrupt at a time, from a chosen accumulator.
struct EdgeCase {
  int32_t before;
  bool chains;
  int32_t after;
};

std::ostream& operator<<(std::ostream& os, const EdgeCase& c) { return os << "from " << c.before; }

class HandlerEdge : public TimerTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(HandlerEdge, ChainsAtOrAbove65536) {
  const EdgeCase c = GetParam();
  Timer::InstallFastTimer();
  // Set after the install, which resets the accumulator to 0.
  Timer::clock_ticks = c.before;
  Timer::StartTimer();
  const uint32_t bios0 = vpc::BiosTicks();
  vpc::LogEnable(true);
  Timer::Handler();
  const auto log = vpc::LogTake();
  EXPECT_EQ(Timer::curtick.load(), 1);
  EXPECT_EQ(Timer::clock_ticks, c.after);
  EXPECT_EQ(vpc::BiosTicks() - bios0, c.chains ? 1u : 0u);
  // One acknowledgement either way: from the machine's handler when chained.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(IsEoi(log[0]));
}

// The handler adds 1193 first and then compares. From 64342 it reaches 65535 and does not chain;
// from 64343 it reaches 65536 exactly, chains and leaves 0; from 64344 it leaves 1.
INSTANTIATE_TEST_SUITE_P(Accumulator, HandlerEdge,
                         ::testing::Values(EdgeCase{0, false, 1193}, EdgeCase{65536 - 1194, false, 65535},
                                           EdgeCase{65536 - 1193, true, 0}, EdgeCase{65536 - 1192, true, 1}));

TEST_F(TimerTest, TimeOfDayKeepsItsRateUnderTheFastTimer) {
  Timer::InstallFastTimer();
  const uint32_t bios0 = vpc::BiosTicks();
  const uint64_t clocks = uint64_t(vpc::kPitHz) * 600;  // ten minutes
  vpc::Advance(clocks);
  const double got = vpc::BiosTicks() - bios0;
  const double want = double(clocks) / 65536.0;
  // Ten minutes make about 10924 ticks, so the tolerance of one part in a thousand allows roughly
  // 11 of them.
  EXPECT_NEAR(got / want, 1.0, 0.001) << got << " ticks, expected " << want;
  // The fast rate itself: about 1000.15 interrupts a second.
  EXPECT_NEAR(double(Timer::curtick.load()) / 600.0, 1000.15, 0.01);
}

// tick is a count since StartTimer and not a length of time: waiting for 70 from 3 ends at 70, not
// 73.
struct WaitCase {
  int32_t start;  // curtick before the wait (after StartTimer and that many interrupts)
  int32_t tick;
  int32_t end;  // curtick when WaitFor returns
};

std::ostream& operator<<(std::ostream& os, const WaitCase& c) {
  return os << "at " << c.start << " for " << c.tick;
}

class WaitForTable : public TimerTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitForTable, ReturnsOnTheTickItWaitsFor) {
  const WaitCase c = GetParam();
  Timer::InstallFastTimer();
  Timer::StartTimer();
  for (int i = 0; i < c.start; ++i) vpc::Idle();
  // Taken after the starting interrupts, so that the wait alone is measured.
  const uint64_t t0 = vpc::Now();
  Timer::WaitFor(c.tick);
  EXPECT_EQ(Timer::curtick.load(), c.end);
  // No more time than the interrupts it needed.
  EXPECT_EQ(vpc::Now() - t0, uint64_t(c.end - c.start) * kCounter);
}

// Zero, negative and already reached targets return at once. INT32_MIN guards against a
// subtraction that would overflow.
INSTANTIATE_TEST_SUITE_P(Ticks, WaitForTable,
                         ::testing::Values(WaitCase{0, 0, 0}, WaitCase{0, -1, 0}, WaitCase{0, INT32_MIN, 0},
                                           WaitCase{5, 3, 5}, WaitCase{5, 5, 5}, WaitCase{0, 1, 1},
                                           WaitCase{0, 14, 14}, WaitCase{3, 70, 70}));

TEST_F(TimerTest, StartTimerClearsTheCount) {
  Timer::InstallFastTimer();
  for (int i = 0; i < 7; ++i) vpc::Idle();
  // Without the reset the count would still be at least 7, and WaitFor(2) would return at once
  // with curtick past 2.
  Timer::StartTimer();
  EXPECT_EQ(Timer::curtick.load(), 0);
  Timer::WaitFor(2);
  EXPECT_EQ(Timer::curtick.load(), 2);
}

}  // namespace
