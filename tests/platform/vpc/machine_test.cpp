// Ports and their log, the text screen, reset, and the end of the process:
// shutdown hooks and the terminal put back.
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/platform/vpc/fixture.h"

namespace {

using Ports = Machine;
using TextScreen = Machine;

void Nop() {}

TEST_F(Ports, LogKeepsOrderAndAWordOutIsOneEvent) {
  vpc::LogEnable(true);
  vpc::Out8(0x43, 0x34);
  vpc::Out16(0x3C4, 0x0F02);
  vpc::SetIntVec(8, &Nop);
  vpc::Out8(0x40, 0xA9);
  vpc::Out8(0x40, 0x04);
  vpc::Out8(0x80, 0x55);  // nobody's port: still logged
  auto log = vpc::LogTake();
  struct Want {
    vpc::Ev kind;
    uint16_t a;
    uint32_t b;
  };
  const Want want[] = {{vpc::Ev::Out8, 0x43, 0x34}, {vpc::Ev::Out16, 0x3C4, 0x0F02},
                       {vpc::Ev::SetVec, 8, 0},     {vpc::Ev::Out8, 0x40, 0xA9},
                       {vpc::Ev::Out8, 0x40, 0x04}, {vpc::Ev::Out8, 0x80, 0x55}};
  ASSERT_EQ(log.size(), std::size(want));
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].kind, want[i].kind);
    EXPECT_EQ(log[i].a, want[i].a);
    EXPECT_EQ(log[i].b, want[i].b);
    if (i > 0) {
      EXPECT_GT(log[i].seq, log[i - 1].seq);
    }
  }
  EXPECT_EQ(log[2].p, reinterpret_cast<uintptr_t>(&Nop));
  EXPECT_EQ(vpc::PitDivisor(), 1193u);
  EXPECT_TRUE(vpc::LogTake().empty());  // taking clears
}

TEST_F(Ports, LogIsOffUnlessEnabledAndEnablingClearsIt) {
  vpc::Out8(0x43, 0x34);
  EXPECT_TRUE(vpc::LogTake().empty());
  vpc::LogEnable(true);
  vpc::Out8(0x43, 0x34);
  vpc::LogEnable(true);
  vpc::Out8(0x40, 0x00);
  auto log = vpc::LogTake();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].a, 0x40);
  vpc::LogEnable(false);
  vpc::Out8(0x40, 0x00);
  EXPECT_TRUE(vpc::LogTake().empty());
}

TEST_F(Ports, UnownedPortsReadHigh) {
  // Next to each owner's range, and the PIC's and the sequencer's ports with
  // bits above the tenth set (no device decodes only ten bits here).
  for (uint16_t port :
       {0x00, 0x1F, 0x22, 0x3F, 0x44, 0x60, 0x80, 0x2F8, 0x3BF, 0x3E0, 0x420, 0x4021, 0x7C5, 0xFFFF}) {
    EXPECT_EQ(vpc::In8(port), 0xFF) << port;
  }
}

TEST_F(TextScreen, ControlCharactersWrapAndScroll) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<int, std::string>> rows;
  };
  const Case cases[] = {
      {"CR LF", "abc\r\ndef", {{0, "abc"}, {1, "def"}, {2, ""}}},
      {"LF keeps the column", "ab\ncd", {{0, "ab"}, {1, "  cd"}}},
      {"CR overwrites", "hello\rJ", {{0, "Jello"}}},
      {"BS steps back", "ab\bX", {{0, "aX"}}},
      {"wrap at 80", std::string(80, 'x') + "y", {{0, std::string(80, 'x')}, {1, "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::TextClear();
    vpc::TextWrite(c.text.data(), c.text.size());
    for (const auto& [row, want] : c.rows) EXPECT_EQ(vpc::TextRow(row), want) << row;
  }
}

TEST_F(TextScreen, WritingPastTheLastRowScrollsUp) {
  vpc::TextClear();
  for (int i = 0; i < 27; ++i) {
    std::string line = "line " + std::to_string(i) + "\r\n";
    vpc::TextWrite(line.data(), line.size());
  }
  // 27 lines and a final newline: the first three have scrolled away.
  EXPECT_EQ(vpc::TextRow(0), "line 3");
  EXPECT_EQ(vpc::TextRow(23), "line 26");
  EXPECT_EQ(vpc::TextRow(24), "");
  EXPECT_EQ(vpc::TextRow(-1), "");
  EXPECT_EQ(vpc::TextRow(25), "");
}

TEST_F(Machine, ResetIsThePowerOnState) {
  vpc::IntHandler bios = vpc::GetIntVec(8);
  vpc::SetIntVec(8, &Nop);
  vpc::SetIntVec(0x1C, &Nop);
  ProgramPit(1193);
  vpc::Out8(0x21, 0xFF);
  vpc::PushKey(0x011B);
  vpc::LogEnable(true);
  vpc::TextWrite("x", 1);
  vpc::Reset();
  EXPECT_EQ(vpc::GetIntVec(8), bios);
  EXPECT_NE(vpc::GetIntVec(0x1C), &Nop);
  EXPECT_EQ(vpc::PitDivisor(), 65536u);
  EXPECT_EQ(vpc::In8(0x21), 0x00);
  EXPECT_FALSE(vpc::KeyPressed());
  EXPECT_EQ(vpc::TextRow(0), "");
  vpc::Out8(0x43, 0x34);
  EXPECT_TRUE(vpc::LogTake().empty());
  // And the BIOS handler counts again from the default rate.
  vpc::Advance(65536);
  EXPECT_EQ(vpc::BiosTicks(), 1u);
}

// ---- the end of the process, in a child so the test process lives on.
int hook_fd = -1;
void HookA() { (void)!write(hook_fd, "A", 1); }
void HookB() { (void)!write(hook_fd, "B", 1); }
void HookC() { (void)!write(hook_fd, "C", 1); }

TEST(MachineEnd, SignalRunsShutdownHooksNewestFirstAndEndsByTheSignal) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(p[0]);
      hook_fd = p[1];
      vpc::AddShutdownHook(&HookA);
      vpc::AddShutdownHook(&HookB);
      vpc::AddShutdownHook(&HookB);  // already there: still runs once
      vpc::AddShutdownHook(&HookC);
      vpc::RemoveShutdownHook(&HookC);
      raise(sig);
      _exit(99);  // not reached when the signal ends the process
    }
    close(p[1]);
    std::string got;
    char c;
    while (read(p[0], &c, 1) == 1) got += c;
    close(p[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_EQ(got, "BA");
  }
}

// With keys from a terminal, power-on turns off line editing and echo, and
// every end of the process puts them back.
TEST(MachineEnd, TerminalIsPutBackAtExitAndOnSignals) {
  enum class End { Exit, Sigint, Sigterm };
  for (End end : {End::Exit, End::Sigint, End::Sigterm}) {
    SCOPED_TRACE(int(end));
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(p[0]);
      dup2(slave, 0);
      setenv("VPC_KEYS", "stdin", 1);
      setenv("VPC_CLOCK", "simulated", 1);
      vpc::Now();  // powers the machine on in this process
      struct termios during;
      char flags = 0;
      if (tcgetattr(0, &during) == 0) {
        if (during.c_lflag & ICANON) flags |= 1;
        if (during.c_lflag & ECHO) flags |= 2;
      } else {
        flags = 4;
      }
      (void)!write(p[1], &flags, 1);
      close(p[1]);
      if (end == End::Sigint) raise(SIGINT);
      if (end == End::Sigterm) raise(SIGTERM);
      std::exit(0);
    }
    close(p[1]);
    char flags = 9;
    EXPECT_EQ(read(p[0], &flags, 1), 1);
    close(p[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(flags, 0) << "line editing and echo are off while the machine runs";
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_EQ(after.c_lflag & ECHO, before.c_lflag & ECHO);
    close(master);
    close(slave);
  }
}

}  // namespace
