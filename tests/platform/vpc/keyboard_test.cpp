// The key buffer and its sources: pushed keys, scripts, standard input.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/vpc/fixture.h"

namespace {

using Keyboard = Machine;
constexpr uint16_t kEsc = 0x011B, kEnter = 0x1C0D, KEY_A = 0x1E61;

TEST_F(Keyboard, KeyPressedLeavesTheKeyAndReadKeyTakesIt) {
  vpc::PushKey(kEsc);
  EXPECT_TRUE(vpc::KeyPressed());
  EXPECT_TRUE(vpc::KeyPressed());
  EXPECT_EQ(vpc::ReadKey(), kEsc);
  EXPECT_FALSE(vpc::KeyPressed());
  EXPECT_EQ(vpc::KeyPolls(), 3u);
}

TEST_F(Keyboard, KeysComeOutInOrderAndAFullBufferDropsTheNewest) {
  for (uint16_t k = 1; k <= 20; ++k) vpc::PushKey(k);
  for (uint16_t k = 1; k <= 15; ++k) EXPECT_EQ(vpc::ReadKey(), k);
  EXPECT_FALSE(vpc::KeyPressed());
}

TEST_F(Keyboard, KeyScriptedAfterPollsIsSeenByThatPoll) {
  for (uint32_t n : {1u, 2u, 7u}) {
    SCOPED_TRACE(n);
    vpc::Reset();
    vpc::ScriptKeyAfterPolls(n, kEnter);
    for (uint32_t i = 1; i < n; ++i) EXPECT_FALSE(vpc::KeyPressed()) << i;
    EXPECT_TRUE(vpc::KeyPressed());
    EXPECT_EQ(vpc::KeyPolls(), n);
    EXPECT_EQ(vpc::ReadKey(), kEnter);
  }
}

TEST_F(Keyboard, KeyScriptedAtAClockArrivesWhenTimeGetsThere) {
  const uint64_t t = vpc::Now();
  vpc::ScriptKeyAt(t + 5000, KEY_A);
  EXPECT_FALSE(vpc::KeyPressed());
  vpc::Advance(4999);
  EXPECT_FALSE(vpc::KeyPressed());
  vpc::Advance(1);
  EXPECT_TRUE(vpc::KeyPressed());
  EXPECT_EQ(vpc::ReadKey(), KEY_A);
}

TEST_F(Keyboard, ReadKeyIdlesUntilAScriptedKeyComes) {
  const uint64_t t = vpc::Now();
  vpc::ScriptKeyAt(t + vpc::kPitHz, kEsc);
  EXPECT_EQ(vpc::ReadKey(), kEsc);
  EXPECT_GE(vpc::Now(), t + vpc::kPitHz);
  EXPECT_LE(vpc::Now(), t + vpc::kPitHz + 65536);  // at most one idle step late
}

TEST_F(Keyboard, ResetDropsKeysScriptsAndPolls) {
  vpc::PushKey(kEsc);
  vpc::ScriptKeyAfterPolls(2, kEnter);
  vpc::ScriptKeyAt(vpc::Now() + 10, KEY_A);
  EXPECT_TRUE(vpc::KeyPressed());
  vpc::Reset();
  EXPECT_EQ(vpc::KeyPolls(), 0u);
  vpc::Advance(100);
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
      ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    }
    ASSERT_EQ(dup2(fd, 0), 0);
    close(fd);

    vpc::KeyboardUseStdin(true);
    EXPECT_TRUE(vpc::KeyPressed());
    EXPECT_TRUE(vpc::KeyPressed());
    EXPECT_EQ(vpc::ReadKey(), 'q');
    vpc::KeyboardUseStdin(false);
    EXPECT_FALSE(vpc::KeyPressed());  // the source is off: 'x' is not looked at
    char rest = 0;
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
  vpc::KeyboardUseStdin(true);
  EXPECT_FALSE(vpc::KeyPressed());
  vpc::KeyboardUseStdin(false);
  dup2(saved, 0);
  close(saved);
}

// ---- a resident key handler: the host's, none at power-on.
constexpr uint16_t kKeyX = 0x2D78;
std::vector<uint16_t> tapped;
bool TakeX(uint16_t key) {
  tapped.push_back(key);
  return (key & 0xFF) == 'x';
}
bool TakeNothing(uint16_t) { return false; }

// Every pushed key is offered to the handler; what it takes never reaches
// the buffer, the rest does in order.  StoreKey (int 16h, 05h) passes it
// by, and Reset takes the handler away.
TEST_F(Keyboard, KeyTapTakesItsKeysTheRestReachTheBuffer) {
  tapped.clear();
  vpc::SetKeyTap(&TakeX);
  for (uint16_t k : {KEY_A, kKeyX, kEsc}) vpc::PushKey(k);
  EXPECT_EQ(tapped, (std::vector<uint16_t>{KEY_A, kKeyX, kEsc}));
  EXPECT_TRUE(vpc::StoreKey(kKeyX));
  EXPECT_EQ(tapped.size(), 3u) << "a stored key is offered to nobody";
  EXPECT_EQ(vpc::ReadKey(), KEY_A);
  EXPECT_EQ(vpc::ReadKey(), kEsc);
  EXPECT_EQ(vpc::ReadKey(), kKeyX);
  EXPECT_FALSE(vpc::KeyPressed());
  // The buffer's 15 keys hold for a stored key too.
  for (uint16_t k = 1; k <= 15; ++k) EXPECT_TRUE(vpc::StoreKey(k)) << k;
  EXPECT_FALSE(vpc::StoreKey(16));
  vpc::Reset();
  vpc::PushKey(kKeyX);
  EXPECT_EQ(tapped.size(), 3u);
  EXPECT_EQ(vpc::ReadKey(), kKeyX) << "after Reset no handler";
}

// With a handler set, standard input is read as the keys come: a
// terminal's escape sequence is one key, a lone Esc is the Esc key.
TEST_F(Keyboard, KeyTapReadsStandardInputIntoTheBuffer) {
  int saved = dup(0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Also Shift with the arrows (ESC [ 1 ; 2 C), Home and End both ways.
  const char typed[] = "x\x1b[Ay\x1bOB\x1b[1;2C\x1b[1;2D\x1b[1~\x1b[H\x1b[4~\x1b[1;5Cz\x1b";
  ASSERT_EQ(write(p[1], typed, sizeof typed - 1), ssize_t(sizeof typed - 1));
  ASSERT_EQ(dup2(p[0], 0), 0);
  close(p[0]);
  vpc::KeyboardUseStdin(true);
  vpc::SetKeyTap(&TakeNothing);
  EXPECT_TRUE(vpc::StdinKeys());
  ASSERT_TRUE(vpc::KeyPressed());
  EXPECT_EQ(vpc::ReadKey(), 'x');
  EXPECT_EQ(vpc::ReadKey(), 0x4800);  // up
  EXPECT_EQ(vpc::ReadKey(), 'y');
  EXPECT_EQ(vpc::ReadKey(), 0x5000);  // down
  for (uint16_t k : {0x4D36, 0x4B34, 0x4700, 0x4700, 0x4F00}) EXPECT_EQ(vpc::ReadKey(), k);
  EXPECT_EQ(vpc::ReadKey(), 0x4D00) << "Ctrl+Right: the arrow";
  EXPECT_EQ(vpc::ReadKey(), 'z');
  EXPECT_EQ(vpc::ReadKey(), 0x1B);
  vpc::SetKeyTap(nullptr);
  vpc::KeyboardUseStdin(false);
  close(p[1]);
  dup2(saved, 0);
  close(saved);
}

}  // namespace
