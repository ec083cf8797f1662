// A machine in its power-on state on the simulated clock, for every test.
#pragma once

#include <gtest/gtest.h>

#include "platform/vpc/vpc.h"

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::Reset();
    vpc::KeyboardUseStdin(false);
  }
  void TearDown() override { vpc::Reset(); }
};

// Programs channel 0 the way the timer unit does: 34h, then low and high byte.
inline void ProgramPit(uint16_t divisor) {
  vpc::Out8(0x43, 0x34);
  vpc::Out8(0x40, divisor & 0xFF);
  vpc::Out8(0x40, divisor >> 8);
}
