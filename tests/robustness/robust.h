// Shared by the robustness tests: one run of a file from open to close on the
// engine linked into the test, with the heap total before and after.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/Brenmoor.h"
#include "platform/vpc/vpc.h"
#include "tools/flicwriter/flicwriter.h"
#include "tests/support/support.h"

namespace robust {

using flicw::Bytes;

struct Outcome {
  // 0xFF: the step was not reached.
  uint8_t init = 0xFF, read = 0xFF, play = 0xFF;
  size_t freeBefore = 0, freeAfter = 0;
};

inline std::string TempPath(const std::string& tag) {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return (std::filesystem::temp_directory_path() /
          ("robust_" + std::to_string(getpid()) + "_" + name + "_" + tag))
      .string();
}

// InitFlic, ReadFrames(1, too), one pass of Zindelo at 1 ms a chunk (so a
// file's speed of days does not make a pass take days of simulated time),
// back to text mode, DoneFlic; on the first failure straight to DoneFlic, as
// a host does.
inline Outcome PlayOnce(const std::string& path, uint16_t too = 0) {
  vpc::SetClockMode(vpc::ClockMode::Simulated);
  Outcome o;
  o.freeBefore = vpc::MemAvail();
  o.init = Brenmoor::InitFlic(tsupport::PStr(path).data());
  if (o.init == 0) o.read = Brenmoor::ReadFrames(1, too);
  if (o.read == 0) {
    vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + 1, 0x011B);
    o.play = Brenmoor::Zindelo(1);
    vpc::BiosSetMode(3);
  }
  Brenmoor::DoneFlic();
  o.freeAfter = vpc::MemAvail();
  return o;
}

}  // namespace robust
