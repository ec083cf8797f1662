// The test program's engine: its loader takes a file of no frames, and
// playing that shows the black page until a key comes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/Brenmoor.h"
#include "platform/vpc/vpc.h"
#include "tools/flicwriter/flicwriter.h"
#include "tests/support/support.h"

namespace {

TEST(EarlyPlay, NoFramesShowBlackUntilAKey) {
  vpc::SetClockMode(vpc::ClockMode::Simulated);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("early_play_" + std::to_string(getpid()) + ".flc")).string();
  flicw::Flic f;
  f.head.speed = 25;
  ASSERT_TRUE(f.Write(path));
  ASSERT_EQ(Brenmoor::InitFlic(tsupport::PStr(path).data()), 0);
  ASSERT_EQ(Brenmoor::ReadFrames(), 0);
  ASSERT_EQ(Brenmoor::head.frames, 0);

  vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + 4, 0x011B);
  vpc::LogEnable(true);
  const uint64_t t0 = vpc::Now();
  EXPECT_EQ(Brenmoor::Zindelo(0), 0);
  int presented = 0;
  for (const auto& e : vpc::LogTake()) presented += e.kind == vpc::Ev::VideoWrite && e.b == 0 && e.c == 64000;
  vpc::LogEnable(false);
  EXPECT_EQ(presented, 1);  // the black page of the set-up, nothing after it
  // Four passes, each only its end-of-pass wait of 25 ms.
  EXPECT_EQ(vpc::Now() - t0, 4u * 25u * 1193u);
  EXPECT_TRUE(vpc::KeyPressed());
  vpc::Picture shot;
  vpc::ScanOut(shot);
  ASSERT_EQ(shot.height, 200);
  for (uint8_t b : shot.rgb) ASSERT_EQ(b, 0);
  Brenmoor::DoneFlic();
  std::filesystem::remove(path);
}

}  // namespace
