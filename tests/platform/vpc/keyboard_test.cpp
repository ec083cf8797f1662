// The key buffer and its sources: pushed keys, scripts, standard input.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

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

// ---- the player keys: a host's choice, off at power-on.
constexpr uint16_t kKeyQ = 0x1071, kKeyX = 0x2D78, SPACE = 0x3920, CTRL_C = 0x2E03;

TEST_F(Keyboard, PlayerKeysKeepOrdinaryKeysAndTakeTheirOwn) {
  // Off: every key is a key, as the system's programs expect.
  for (uint16_t k : {kKeyQ, kEsc, SPACE}) vpc::PushKey(k);
  EXPECT_FALSE(vpc::Paused());
  for (uint16_t k : {kKeyQ, kEsc, SPACE}) EXPECT_EQ(vpc::ReadKey(), k);

  vpc::SetPlayerKeys(true);
  vpc::PushKey(kKeyX);
  vpc::PushKey(SPACE);
  EXPECT_TRUE(vpc::Paused());
  vpc::PushKey(SPACE);
  EXPECT_FALSE(vpc::Paused());
  vpc::PushKey(KEY_A);
  EXPECT_EQ(vpc::ReadKey(), kKeyX);
  EXPECT_EQ(vpc::ReadKey(), KEY_A);
  EXPECT_FALSE(vpc::KeyPressed()) << "space is no key while the player keys are on";

  // Turning them off lets a pause go, and Reset turns them off.
  vpc::PushKey(SPACE);
  EXPECT_TRUE(vpc::Paused());
  vpc::SetPlayerKeys(false);
  EXPECT_FALSE(vpc::Paused());
  vpc::SetPlayerKeys(true);
  vpc::Reset();
  EXPECT_FALSE(vpc::PlayerKeys());
}

// With the player keys on, standard input is read as the keys come: a
// terminal's escape sequence is one key, a lone Esc is the Esc key.
TEST_F(Keyboard, PlayerKeysReadStandardInputIntoTheBuffer) {
  int saved = dup(0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "x\x1b[Ay\x1bOBz", 10), 10);
  ASSERT_EQ(dup2(p[0], 0), 0);
  close(p[0]);
  vpc::KeyboardUseStdin(true);
  vpc::SetPlayerKeys(true);
  EXPECT_TRUE(vpc::StdinKeys());
  ASSERT_TRUE(vpc::KeyPressed());
  EXPECT_EQ(vpc::ReadKey(), 'x');
  EXPECT_EQ(vpc::ReadKey(), 0x4800);  // up
  EXPECT_EQ(vpc::ReadKey(), 'y');
  EXPECT_EQ(vpc::ReadKey(), 0x5000);  // down
  EXPECT_EQ(vpc::ReadKey(), 'z');
  vpc::SetPlayerKeys(false);
  vpc::KeyboardUseStdin(false);
  close(p[1]);
  dup2(saved, 0);
  close(saved);
}

int quit_hook_fd = 2;
void QuitHook() { (void)!write(quit_hook_fd, "hooks ran", 9); }

// A quit key never ends the process.  Inside a QuitUnwinds it comes out of
// the machine's next key test or idle as QuitAsked, with the signal Ctrl+C
// stands for; elsewhere it waits as a key: KeyPressed says so and ReadKey
// takes it (Esc; Ctrl+C as itself).  From a frontend's PushKey and from
// standard input alike.
TEST(PlayerKeysEnd, QuitKeysComeBackToTheCallerNeverEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 0: QuitAsked{0}; 2: QuitAsked{SIGINT}; 3: no quit came out; 4: another
  // exception.
  auto unwound = [](auto&& wait) {
    vpc::AddShutdownHook(&QuitHook);
    vpc::SetPlayerKeys(true);
    int code = 3;
    try {
      vpc::QuitUnwinds quits;
      wait();
    } catch (const vpc::QuitAsked& q) {
      code = q.signal == 0 ? 0 : q.signal == SIGINT ? 2 : 5;
    } catch (...) {
      code = 4;
    }
    _exit(code);
  };
  auto pushed = [&](uint16_t key, bool idle) {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::KeyboardUseStdin(false);
    unwound([&] {
      vpc::PushKey(key);
      if (idle) {
        vpc::Idle();
      } else {
        vpc::KeyPressed();
      }
    });
  };
  // Exits with the code, and no shutdown hook ran: the process was not ended.
  EXPECT_EXIT(pushed(kKeyQ, false), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(pushed('Q', true), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(pushed(kEsc, true), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(pushed(CTRL_C, false), testing::ExitedWithCode(2), "^$");
  auto typed = [&](const char* bytes) {
    int p[2];
    if (pipe(p) != 0) _exit(98);
    (void)!write(p[1], bytes, std::strlen(bytes));
    dup2(p[0], 0);
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::KeyboardUseStdin(true);
    unwound([] {
      for (int i = 0; i < 1000; ++i) vpc::Idle();
    });
  };
  EXPECT_EXIT(typed("xq"), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(typed("\x1b"), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(typed("\x03"), testing::ExitedWithCode(2), "^$");
  // An arrow's sequence starts with Esc but is no quit.
  EXPECT_EXIT(typed("\x1b[D"), testing::ExitedWithCode(3), "^$");

  // Outside a QuitUnwinds the quit is a key that waits.
  auto waits = [](uint16_t key) {
    vpc::SetClockMode(vpc::ClockMode::Simulated);
    vpc::KeyboardUseStdin(false);
    vpc::AddShutdownHook(&QuitHook);
    vpc::SetPlayerKeys(true);
    vpc::PushKey(key);
    for (int i = 0; i < 100; ++i) vpc::Idle();
    if (!vpc::KeyPressed()) _exit(10);
    const uint16_t k = vpc::ReadKey();
    if (vpc::KeyPressed()) _exit(11);
    _exit(k == kEsc ? 0 : k == CTRL_C ? 2 : 12);
  };
  EXPECT_EXIT(waits(kKeyQ), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(waits(CTRL_C), testing::ExitedWithCode(2), "^$");
}

}  // namespace
