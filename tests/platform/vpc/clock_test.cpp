// The PIT, the PIC and the BIOS timer handler on the simulated clock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/platform/vpc/fixture.h"

namespace {

using vpc::kPitHz;

std::atomic<uint64_t> irqs{0};
std::vector<uint64_t> irq_times;

void CountingHandler() {
  ++irqs;
  irq_times.push_back(vpc::Now());
  vpc::Out8(0x20, 0x20);
}
void ForgetfulHandler() { ++irqs; }
void DoubleEoiHandler() {
  ++irqs;
  vpc::Out8(0x20, 0x20);
  vpc::Out8(0x20, 0x20);
}

// Chains to the saved handler the way the millisecond timer does: after
// every 65536 input clocks, carrying the remainder.
vpc::IntHandler saved_vec8 = nullptr;
int32_t chain_clocks = 0;
int32_t chain_counter = 0;
void ChainingHandler() {
  ++irqs;
  chain_clocks += chain_counter;
  if (chain_clocks >= 65536) {
    chain_clocks -= 65536;
    vpc::CallInterrupt(saved_vec8);
  } else {
    vpc::Out8(0x20, 0x20);
  }
}
// The same without carrying: every 55th interrupt, which loses time.
int naive_count = 0;
void NaiveChainingHandler() {
  if (++naive_count == 55) {
    naive_count = 0;
    vpc::CallInterrupt(saved_vec8);
  } else {
    vpc::Out8(0x20, 0x20);
  }
}

class Clock : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    irqs = 0;
    irq_times.clear();
  }
};

struct RateCase {
  const char* name;
  uint8_t command;
  std::vector<uint8_t> data;  // bytes written to port 40h
  uint32_t divisor;
  uint64_t per_10s;  // interrupts in 10 simulated seconds after programming
};

TEST_F(Clock, DivisorAndRateFollowTheProgrammedBytes) {
  const RateCase cases[] = {
      // 1193181 / 1193 = 1000.15 Hz
      {"1000 Hz", 0x34, {0xA9, 0x04}, 1193, 10001},
      // 0 means 65536: 18.2065 Hz
      {"default", 0x34, {0x00, 0x00}, 65536, 182},
      {"low byte only", 0x14, {0x00}, 65536, 182},
      {"high byte only", 0x24, {0x02}, 512, 23304},
      {"square wave, lo/hi", 0x36, {0x00, 0x01}, 256, 46608},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::Reset();
    irqs = 0;
    vpc::SetIntVec(8, &CountingHandler);
    vpc::Out8(0x43, c.command);
    for (uint8_t b : c.data) vpc::Out8(0x40, b);
    EXPECT_EQ(vpc::PitDivisor(), c.divisor);
    vpc::Advance(10ull * kPitHz);
    EXPECT_EQ(irqs.load(), c.per_10s);
  }
}

TEST_F(Clock, PowerOnRateIsTheBiosDefault) {
  vpc::Advance(10ull * kPitHz);
  EXPECT_EQ(vpc::PitDivisor(), 65536u);
  EXPECT_EQ(vpc::BiosTicks(), 182u);
  EXPECT_FALSE(vpc::PicIrq0InService());
  EXPECT_EQ(vpc::PicSpuriousEois(), 0u);
}

TEST_F(Clock, ReprogrammingStartsANewPeriodAtOnce) {
  vpc::SetIntVec(8, &CountingHandler);
  vpc::Advance(40000);  // somewhere inside a default period
  uint64_t t = vpc::Now();
  ProgramPit(1193);
  vpc::Advance(3 * 1193);
  ASSERT_EQ(irq_times.size(), 3u);
  EXPECT_EQ(irq_times[0], t + 1193);
  EXPECT_EQ(irq_times[1], t + 2 * 1193);
  EXPECT_EQ(irq_times[2], t + 3 * 1193);
}

TEST_F(Clock, IdleRunsToTheEndOfTheCurrentPeriod) {
  vpc::SetIntVec(8, &CountingHandler);
  ProgramPit(1193);
  uint64_t t = vpc::Now();
  vpc::Advance(500);
  vpc::Idle();
  EXPECT_EQ(vpc::Now(), t + 1193);
  EXPECT_EQ(irqs.load(), 1u);
  vpc::Idle();
  EXPECT_EQ(vpc::Now(), t + 2 * 1193);
  EXPECT_EQ(irqs.load(), 2u);
}

// A millisecond count as the timer unit keeps it; at its 25th tick the
// handler reprograms the PIT (a schedule change inside a run of ticks), and
// at its 30th and 200th it changes the picture (a picture the stream must
// see at that tick's step, not at the next retrace).
std::atomic<int32_t> ms_count{0};
void MillisecondHandler() {
  const int32_t n = ms_count.fetch_add(1) + 1;
  if (n == 25) ProgramPit(2000);
  if (n == 30 || n == 200) vpc::VideoFill(uint32_t(n), uint8_t(n), 7);
  vpc::Out8(0x20, 0x20);
}

// The pictures a wait showed, by when they were first seen.
std::vector<uint64_t> shown_at;
void NoteShown(const vpc::StreamPicture& p, void*) { shown_at.push_back(p.shown_clock); }

// A wait that watches a count runs tick after tick without coming back, but
// delivers the same interrupts and retraces at the same times, with the same
// port writes, as one Idle per tick.
TEST_F(Clock, IdleUntilDeliversWhatOneIdleAPeriodDelivers) {
  using Logged = std::tuple<vpc::Ev, uint16_t, uint32_t, uint64_t>;
  struct Run {
    std::vector<Logged> log;
    uint64_t now = 0, retraces = 0;
    std::vector<uint64_t> shown;
  };
  Run runs[2];
  for (int watched = 0; watched < 2; ++watched) {
    vpc::Reset();
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::BiosSetMode(0x13);
    shown_at.clear();
    vpc::SetPictureHandlers(&NoteShown, nullptr, nullptr);
    // Both runs at the same place of the retraces' schedule, a whole second.
    vpc::Advance(kPitHz - vpc::Now() % kPitHz);
    vpc::SetIntVec(8, &MillisecondHandler);
    ProgramPit(1193);
    vpc::Advance(300);  // not at a period's start
    ms_count = 0;
    const uint64_t t0 = vpc::Now(), r0 = vpc::Retraces();
    vpc::LogEnable(true);
    for (int32_t target : {10, 70, 71, 140, 400}) {
      while (ms_count.load() < target) {
        if (watched) {
          vpc::IdleUntil(ms_count, target);
        } else {
          vpc::Idle();
        }
      }
    }
    for (const vpc::Event& e : vpc::LogTake()) runs[watched].log.emplace_back(e.kind, e.a, e.b, e.clock - t0);
    vpc::LogEnable(false);
    runs[watched].now = vpc::Now() - t0;
    runs[watched].retraces = vpc::Retraces() - r0;
    vpc::SetPictureHandlers(nullptr, nullptr, nullptr);
    for (uint64_t at : shown_at) runs[watched].shown.push_back(at - std::min(at, t0));
  }
  EXPECT_EQ(runs[1].log, runs[0].log);
  EXPECT_EQ(runs[1].shown, runs[0].shown);
  EXPECT_EQ(runs[0].shown.size(), 3u);  // the first picture and the two the handler made
  EXPECT_EQ(runs[1].now, runs[0].now);
  EXPECT_EQ(runs[1].retraces, runs[0].retraces);
  EXPECT_GT(runs[0].retraces, 0u);
  EXPECT_EQ(ms_count.load(), 400);
}

// Another thread reprograms the PIT while this one runs the simulated
// clock: the reload is made (at a time the run had reached), never lost,
// and time never goes back.
TEST_F(Clock, ReloadFromAnotherThreadDuringARunTakesEffect) {
  vpc::SetIntVec(8, &CountingHandler);
  ProgramPit(1193);
  std::atomic<bool> done{false};
  std::thread other([&] {
    vpc::Out8(0x43, 0x34);
    vpc::Out8(0x40, 3000 & 0xFF);
    vpc::Out8(0x40, 3000 >> 8);
    done = true;
  });
  while (!done.load()) vpc::Advance(100 * 1193);
  other.join();
  vpc::Advance(1);  // a reload left for the run is made at its next step
  irq_times.clear();
  vpc::Advance(10 * 3000);
  ASSERT_GE(irq_times.size(), 9u);
  for (size_t i = 1; i < irq_times.size(); ++i) EXPECT_EQ(irq_times[i] - irq_times[i - 1], 3000u);
  EXPECT_EQ(vpc::PitDivisor(), 3000u);
}

TEST_F(Clock, BiosTimeOfDayKeepsItsRateUnderAChainingHandler) {
  // 100 simulated seconds at the default rate give 1820 BIOS ticks.
  vpc::Advance(100ull * kPitHz);
  const uint32_t at_default = vpc::BiosTicks();
  ASSERT_EQ(at_default, 1820u);

  vpc::Reset();
  chain_clocks = 0;
  chain_counter = 1193;
  saved_vec8 = vpc::GetIntVec(8);
  vpc::SetIntVec(8, &ChainingHandler);
  ProgramPit(1193);
  vpc::Advance(100ull * kPitHz);
  EXPECT_EQ(vpc::BiosTicks(), at_default);
  EXPECT_EQ(irqs.load(), 100015u);
  EXPECT_EQ(vpc::PicSpuriousEois(), 0u);

  // A handler that chains every 55th interrupt without carrying falls behind,
  // which this count would show.
  vpc::Reset();
  naive_count = 0;
  saved_vec8 = vpc::GetIntVec(8);
  vpc::SetIntVec(8, &NaiveChainingHandler);
  ProgramPit(1193);
  vpc::Advance(100ull * kPitHz);
  EXPECT_EQ(vpc::BiosTicks(), 100015u / 55);
}

TEST_F(Clock, HandlerWithoutEoiStopsTheClockUntilOneIsSent) {
  vpc::SetIntVec(8, &ForgetfulHandler);
  ProgramPit(1193);
  vpc::Advance(20 * 1193);
  EXPECT_EQ(irqs.load(), 1u);
  EXPECT_TRUE(vpc::PicIrq0InService());
  vpc::Out8(0x20, 0x20);
  EXPECT_FALSE(vpc::PicIrq0InService());
  vpc::Idle();
  EXPECT_EQ(irqs.load(), 2u);
  // A specific EOI for level 0 ends service as well; for level 1 it does not.
  vpc::Out8(0x20, 0x61);
  EXPECT_TRUE(vpc::PicIrq0InService());
  vpc::Out8(0x20, 0x60);
  EXPECT_FALSE(vpc::PicIrq0InService());
}

TEST_F(Clock, SecondEoiIsVisible) {
  vpc::SetIntVec(8, &DoubleEoiHandler);
  ProgramPit(1193);
  const uint64_t t = vpc::Now();
  vpc::LogEnable(true);
  vpc::Advance(5 * 1193);
  EXPECT_EQ(irqs.load(), 5u);
  EXPECT_EQ(vpc::PicSpuriousEois(), 5u);
  auto log = vpc::LogTake();
  ASSERT_EQ(log.size(), 10u);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].kind, vpc::Ev::Out8);
    EXPECT_EQ(log[i].a, 0x20);
    EXPECT_EQ(log[i].b, 0x20u);
    EXPECT_EQ(log[i].clock, t + (i / 2 + 1) * 1193) << i;
  }
}

TEST_F(Clock, MaskedIrq0IsNotDelivered) {
  vpc::SetIntVec(8, &CountingHandler);
  ProgramPit(1193);
  vpc::Out8(0x21, 0x01);
  EXPECT_EQ(vpc::In8(0x21), 0x01);
  vpc::Advance(10 * 1193);
  EXPECT_EQ(irqs.load(), 0u);
  vpc::Out8(0x21, 0x00);
  vpc::Advance(10 * 1193);
  EXPECT_EQ(irqs.load(), 10u);
}

TEST_F(Clock, LatchedCountReadsLowThenHigh) {
  struct Case {
    uint64_t after;  // clocks after programming
    uint16_t count;  // what channel 0 holds then
  };
  const Case cases[] = {{0, 1193}, {1, 1192}, {100, 1093}, {1192, 1}, {1193, 1193}, {1194, 1192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    vpc::Reset();
    ProgramPit(1193);
    vpc::Advance(c.after);
    vpc::Out8(0x43, 0x00);  // latch channel 0
    vpc::Advance(7);        // the latch holds while time moves
    uint8_t lo = vpc::In8(0x40);
    uint8_t hi = vpc::In8(0x40);
    EXPECT_EQ(uint16_t(hi << 8 | lo), c.count);
  }
}

TEST_F(Clock, DefaultVectorIsTheBiosHandlerAndCanBeChainedByHand) {
  vpc::IntHandler bios = vpc::GetIntVec(8);
  ASSERT_NE(bios, nullptr);
  vpc::SetIntVec(8, &ForgetfulHandler);
  EXPECT_EQ(vpc::GetIntVec(8), &ForgetfulHandler);
  // Called as an interrupt outside any IRQ: it counts and sends its EOI,
  // which finds nothing in service.
  vpc::CallInterrupt(bios);
  EXPECT_EQ(vpc::BiosTicks(), 1u);
  EXPECT_EQ(vpc::PicSpuriousEois(), 1u);
  vpc::Reset();
  EXPECT_EQ(vpc::GetIntVec(8), bios);
  EXPECT_EQ(vpc::BiosTicks(), 0u);
}

}  // namespace

namespace {

std::atomic<uint64_t> real_irqs{0};
void RealHandler() {
  real_irqs.fetch_add(1);
  vpc::Out8(0x20, 0x20);
}

// Switching to real time starts the tick thread, carrying machine time on;
// switching back stops it, after which only the caller moves time.
TEST_F(Clock, SwitchingClockModesCarriesTimeOnAndStopsTheThread) {
  vpc::Advance(10 * vpc::kPitHz);
  const uint64_t sim_t = vpc::Now();
  vpc::SetIntVec(8, &RealHandler);
  ProgramPit(1193);
  vpc::SetClockMode(vpc::ClockMode::Real);
  EXPECT_EQ(vpc::GetClockMode(), vpc::ClockMode::Real);
  for (int i = 0; i < 100000 && real_irqs.load() < 5; ++i) vpc::Idle();
  EXPECT_GE(real_irqs.load(), 5u);
  EXPECT_GE(vpc::Now(), sim_t + 5 * 1193);

  vpc::SetClockMode(vpc::ClockMode::Simulated);
  const uint64_t t = vpc::Now();
  const uint64_t n = real_irqs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(vpc::Now(), t);
  EXPECT_EQ(real_irqs.load(), n);
  vpc::Idle();
  EXPECT_EQ(real_irqs.load(), n + 1);
  EXPECT_GT(vpc::Now(), t);
  EXPECT_LE(vpc::Now(), t + 1193);
}

}  // namespace

namespace {

// Retrace k falls at floor(k * 1193181 / 70): any ten seconds hold exactly
// 700 of them, wherever they start and whatever the PIT does meanwhile.
TEST_F(Clock, RetracesComeSeventyTimesASecondOfMachineTime) {
  const uint64_t offsets[] = {0, 1, 17045, 17046, 12345};
  for (uint64_t off : offsets) {
    SCOPED_TRACE(off);
    vpc::Reset();
    vpc::SetIntVec(8, &CountingHandler);
    ProgramPit(1193);
    vpc::Advance(off);
    const uint64_t r0 = vpc::Retraces();
    vpc::Advance(10ull * kPitHz);
    EXPECT_EQ(vpc::Retraces() - r0, 700u);
  }
}

}  // namespace

namespace {

std::atomic<uint32_t> paused_irqs{0};
void PausedHandler() {
  paused_irqs.fetch_add(1);
  vpc::Out8(0x20, 0x20);
}

// A hold (a player's pause) stops the whole clock in real time: no
// interrupt, no retrace, the time of day and Now() stand, and the program's
// waits hold; let go, time carries on from where it stood rather than
// jumping by the pause.
TEST_F(Clock, PauseHoldsTheClockAndResumesWhereItStood) {
  vpc::SetIntVec(8, &PausedHandler);
  ProgramPit(1193);
  vpc::SetClockMode(vpc::ClockMode::Real);
  for (int i = 0; i < 100000 && paused_irqs.load() < 5; ++i) vpc::Idle();
  ASSERT_GE(paused_irqs.load(), 5u);

  vpc::HoldClock(true);
  ASSERT_TRUE(vpc::ClockHeld());
  const uint64_t t = vpc::Now(), retraces = vpc::Retraces();
  const uint32_t irqs = paused_irqs.load(), bios = vpc::BiosTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(vpc::Now(), t);
  EXPECT_EQ(vpc::Retraces(), retraces);
  EXPECT_EQ(paused_irqs.load(), irqs);
  EXPECT_EQ(vpc::BiosTicks(), bios);

  // The program's thread holds in Idle until another thread lets go.
  std::thread resumer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vpc::HoldClock(false);
  });
  const auto resumed_by = std::chrono::steady_clock::now();
  vpc::Idle();
  EXPECT_FALSE(vpc::ClockHeld());
  resumer.join();
  const auto since = std::chrono::steady_clock::now() - resumed_by;
  // Machine time moved by no more than the real time since the resume was
  // asked for (the pause itself, 300 ms and more, is not in it).
  const uint64_t allowed =
      uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) * kPitHz / 1000000 +
      1193;
  EXPECT_LE(vpc::Now() - t, allowed);
  for (int i = 0; i < 100000 && paused_irqs.load() < irqs + 5; ++i) vpc::Idle();
  EXPECT_GE(paused_irqs.load(), irqs + 5) << "interrupts come again";
  vpc::SetClockMode(vpc::ClockMode::Simulated);
}

}  // namespace
