// The key buffer and its sources: pushed keys, scripts, standard input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/vpc/fixture.h"

namespace {

using Keyboard = Machine;
// Drives the vpc keyboard through each way a key can arrive and checks what KeyPressed and ReadKey
// report, along with the poll count and the clock. Keys, scripts and the count are state held
// inside vpc, so the tests that loop over cases call Reset before each one.
constexpr uint16_t ESC = 0x011B, ENTER = 0x1C0D, KEY_A = 0x1E61;

TEST_F(Keyboard, KeyPressedLeavesTheKeyAndReadKeyTakesIt) {
  vpc::PushKey(ESC);
  EXPECT_TRUE(vpc::KeyPressed());
  EXPECT_TRUE(vpc::KeyPressed());
  EXPECT_EQ(vpc::ReadKey(), ESC);
  EXPECT_FALSE(vpc::KeyPressed());
  // KeyPressed counts every call, including the one that finds nothing; ReadKey adds none here.
  EXPECT_EQ(vpc::KeyPolls(), 3u);
}

TEST_F(Keyboard, KeysComeOutInOrderAndAFullBufferDropsTheNewest) {
  for (uint16_t k = 1; k <= 20; ++k) vpc::PushKey(k);
  // The buffer holds 15 keys, so 16 to 20 are lost and 1 to 15 survive.
  for (uint16_t k = 1; k <= 15; ++k) EXPECT_EQ(vpc::ReadKey(), k);
  EXPECT_FALSE(vpc::KeyPressed());
}

TEST_F(Keyboard, KeyScriptedAfterPollsIsSeenByThatPoll) {
  for (uint32_t n : {1u, 2u, 7u}) {
    SCOPED_TRACE(n);
    vpc::Reset();
    vpc::ScriptKeyAfterPolls(n, ENTER);
    // With n = 7, six polls find nothing and the seventh succeeds; with n = 1 this loop is
    // skipped.
    for (uint32_t i = 1; i < n; ++i) EXPECT_FALSE(vpc::KeyPressed()) << i;
    EXPECT_TRUE(vpc::KeyPressed());
    EXPECT_EQ(vpc::KeyPolls(), n);
    EXPECT_EQ(vpc::ReadKey(), ENTER);
  }
}

TEST_F(Keyboard, KeyScriptedAtAClockArrivesWhenTimeGetsThere) {
  const uint64_t t = vpc::Now();
  vpc::ScriptKeyAt(t + 5000, KEY_A);
  EXPECT_FALSE(vpc::KeyPressed());
  // 4999 + 1 lands exactly on the due time, so a key is due at its clock value, not one tick
  // later.
  vpc::Advance(4999);
  EXPECT_FALSE(vpc::KeyPressed());
  vpc::Advance(1);
  EXPECT_TRUE(vpc::KeyPressed());
  EXPECT_EQ(vpc::ReadKey(), KEY_A);
}

TEST_F(Keyboard, ReadKeyIdlesUntilAScriptedKeyComes) {
  const uint64_t t = vpc::Now();
  vpc::ScriptKeyAt(t + vpc::PIT_HZ, ESC);
  // Nothing here calls Advance, so ReadKey itself must let time pass until the key is due.
  EXPECT_EQ(vpc::ReadKey(), ESC);
  EXPECT_GE(vpc::Now(), t + vpc::PIT_HZ);
  EXPECT_LE(vpc::Now(), t + vpc::PIT_HZ + 65536);  // at most one idle step late
}

TEST_F(Keyboard, ResetDropsKeysScriptsAndPolls) {
  vpc::PushKey(ESC);
  vpc::ScriptKeyAfterPolls(2, ENTER);
  vpc::ScriptKeyAt(vpc::Now() + 10, KEY_A);
  EXPECT_TRUE(vpc::KeyPressed());
  vpc::Reset();
  EXPECT_EQ(vpc::KeyPolls(), 0u);
  vpc::Advance(100);
  // These are polls 1 and 2 since Reset, so a surviving poll script would show at the second; the
  // 100 ticks cover the clock script.
  EXPECT_FALSE(vpc::KeyPressed());
  EXPECT_FALSE(vpc::KeyPressed());
}

// Standard input is looked at, not read, by KeyPressed.
TEST_F(Keyboard, StandardInputIsNotConsumedByKeyPressed) {
  struct Case {
    const char* name;
    bool pipe;
  };
  for (const Case c : {Case{"pipe", true}, Case{"regular file", false}}) {
    SCOPED_TRACE(c.name);
    vpc::Reset();
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    int fd = -1;
    if (c.pipe) {
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      ASSERT_EQ(write(p[1], "qx", 2), 2);
      close(p[1]);
      fd = p[0];
    } else {
      char name[] = "/tmp/vpc_keys_XXXXXX";
      fd = mkstemp(name);
      ASSERT_GE(fd, 0);
      unlink(name);
      ASSERT_EQ(write(fd, "qx", 2), 2);
      // Writing left the offset at 2, where a read would meet end of file.
      ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    }
    ASSERT_EQ(dup2(fd, 0), 0);
    close(fd);

    vpc::dev::KeyboardUseStdin(true);
    EXPECT_TRUE(vpc::KeyPressed());
    EXPECT_TRUE(vpc::KeyPressed());
    EXPECT_EQ(vpc::ReadKey(), 'q');
    vpc::dev::KeyboardUseStdin(false);
    EXPECT_FALSE(vpc::KeyPressed());  // the source is off: 'x' is not looked at
    char rest = 0;
    // Reading the descriptor directly proves ReadKey took one byte and buffered nothing ahead.
    EXPECT_EQ(read(0, &rest, 1), 1);
    EXPECT_EQ(rest, 'x');

    dup2(saved, 0);
    close(saved);
  }
}

TEST_F(Keyboard, EmptyStandardInputIsNoKey) {
  int saved = dup(0);
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  dup2(fd, 0);
  close(fd);
  vpc::dev::KeyboardUseStdin(true);
  // /dev/null is always ready to read but yields end of file, so readiness alone must not count as
  // a key.
  EXPECT_FALSE(vpc::KeyPressed());
  vpc::dev::KeyboardUseStdin(false);
  dup2(saved, 0);
  close(saved);
}

}  // namespace
