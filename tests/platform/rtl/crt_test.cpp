// The console: CR LF lines and decimal numbers on standard output and on the
// machine's text screen, clearing, text modes, the keyboard.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "platform/rtl/crt.h"
#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"
#include "tests/platform/rtl/testutil.h"

namespace {

// Puts standard output on a pipe (or another descriptor) for the life of the
// object.
class StdoutTo {
 public:
  // With no descriptor given it makes a pipe of its own, which Take() reads. Text already buffered
  // by stdio is flushed first, or it would come out later in the middle of the captured output.
  explicit StdoutTo(int fd = -1) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    if (fd < 0) {
      if (::pipe(pipe_) != 0) return;
      fd = pipe_[1];
    }
    ::dup2(fd, 1);
  }
  ~StdoutTo() {
    Restore();
    if (pipe_[0] >= 0) ::close(pipe_[0]);
  }
  // Everything written so far; puts standard output back.
  std::string Take() {
    // Both write ends, descriptor 1 and pipe_[1], have to be closed before reading, or the loop
    // would wait for an end of file that never comes. Nothing reads the pipe until then, so a
    // test's output has to fit in its buffer. With a descriptor passed in there is no pipe and the
    // result is empty.
    Restore();
    std::string out;
    char buf[4096];
    ssize_t n;
    while (pipe_[0] >= 0 && (n = ::read(pipe_[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
  }

 private:
  void Restore() {
    // Runs once: saved_ is -1 after the first call, so the destructor may follow Take().
    if (saved_ < 0) return;
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
    if (pipe_[1] >= 0) ::close(pipe_[1]);
    pipe_[1] = -1;
  }
  int saved_ = -1;
  int pipe_[2] = {-1, -1};
};

std::string Escaped(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    if (c == '\r')
      r += "\\r";
    else if (c == '\n')
      r += "\\n";
    else if (c == 0x1b)
      r += "\\e";
    else
      r += char(c);
  }
  return r;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    rtltest::UseFreshChildren();
    vpc::Reset();
  }
};

TEST_F(Console, NumbersArePlainDecimalLines) {
  struct Case {
    int32_t n;
    const char* text;
  };
  // INT32_MIN is the edge case: its magnitude, 2147483648, does not fit in an int32_t.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {-1, "-1"},
      {64000, "64000"},
      {-305, "-305"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared before the capture starts, so the number lands in row 0 and only the line itself is
    // in the pipe.
    rtl::ClrScr();
    StdoutTo out;
    rtl::WriteLn(c.n);
    EXPECT_EQ(Escaped(out.Take()), Escaped(std::string(c.text) + "\r\n"));
    EXPECT_EQ(vpc::TextRow(0), c.text);
    EXPECT_EQ(vpc::TextRow(1), "");
  }
}

TEST_F(Console, LinesEndInCrLfOnStdoutAndFillTheScreenRows) {
  rtl::ClrScr();
  StdoutTo out;
  rtl::WriteLn("Protected mode version.");
  rtl::Write("Error: ");
  rtl::WriteLn(3);
  rtl::WriteLn("");
  rtl::WriteLn("OK.");
  EXPECT_EQ(Escaped(out.Take()), Escaped("Protected mode version.\r\nError: 3\r\n\r\nOK.\r\n"));
  const char* rows[] = {"Protected mode version.", "Error: 3", "", "OK.", ""};
  for (int r = 0; r < 5; ++r) EXPECT_EQ(vpc::TextRow(r), rows[r]) << "row " << r;
}

TEST_F(Console, ClearEmptiesTheScreenAndStartsAtTheTop) {
  StdoutTo out;
  for (int i = 0; i < 30; ++i) rtl::WriteLn(i);  // scrolls
  // A row that is not blank here proves that the clearing below had something to remove. The
  // values are kept and checked after Take(), when failure messages reach the real standard output
  // again.
  const std::string before = vpc::TextRow(0);
  rtl::ClrScr();
  std::string rows;
  for (int r = 0; r < vpc::kTextRows; ++r) rows += vpc::TextRow(r);
  rtl::WriteLn("OK.");
  std::string s = out.Take();
  EXPECT_NE(before, "");
  EXPECT_EQ(rows, "") << "every row is blank after clearing";
  EXPECT_EQ(vpc::TextRow(0), "OK.");
  // Standard output is a pipe here: no control bytes in it.
  EXPECT_EQ(s.find('\x1b'), std::string::npos) << Escaped(s);
}

TEST_F(Console, TextModeSetsTheModeAndClearsTheScreen) {
  const uint8_t modes[] = {rtl::Mono, rtl::CO80};
  for (uint8_t m : modes) {
    SCOPED_TRACE(int(m));
    StdoutTo out;
    rtl::WriteLn("before");
    rtl::TextMode(m);
    std::string s = out.Take();
    EXPECT_EQ(vpc::BiosGetMode(), m);
    EXPECT_EQ(vpc::TextRow(0), "");
    EXPECT_EQ(Escaped(s), "before\\r\\n");
  }
}

// On a terminal, clearing also clears what the terminal shows.
TEST_F(Console, ClearEscapeGoesToATerminal) {
  // A pseudo-terminal: what is written to the slave side can be read from the master. The slave
  // can be opened only after grantpt and unlockpt.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct Case {
    const char* what;
    void (*clear)();
  };
  const Case cases[] = {
      {"ClrScr", [] { rtl::ClrScr(); }},
      {"TextMode", [] { rtl::TextMode(rtl::CO80); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner block ends the redirection before anything is checked; the bytes are read from
      // the master, not through Take().
      StdoutTo out(slave);
      c.clear();
    }
    std::string got;
    const std::string want = "\x1b[H\x1b[2J";
    // A read may return only part of the seven bytes expected, so the pieces are gathered until
    // there are enough.
    while (got.size() < want.size()) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;  // nothing came at all
      char buf[64];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    EXPECT_EQ(Escaped(got), Escaped(want));
  }
  ::close(slave);
  ::close(master);
}

TEST_F(Console, StartUpLeavesTextModesAndSwitchesGraphicsToColourText) {
  struct Case {
    uint8_t start;
    uint8_t after;
  };
  const Case cases[] = {{0x13, rtl::CO80}, {rtl::CO80, rtl::CO80}, {rtl::Mono, rtl::Mono}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.start));
    vpc::BiosSetMode(c.start);
    const bool text = c.start != 0x13;
    // A mark on the screen, which a needless mode change would wipe.
    if (text) vpc::TextWrite("kept", 4);
    rtl::CrtInit();
    EXPECT_EQ(rtl::LastMode, c.after);
    EXPECT_EQ(vpc::BiosGetMode(), c.after);
    // A text mode is left as it is, so what the screen shows stays.
    if (text) {
      EXPECT_EQ(vpc::TextRow(0), "kept");
    }
  }
}

TEST_F(Console, FailedWriteIsRunTimeError101AfterTheChain) {
  struct Case {
    const char* what;
    void (*breakStdout)();
  };
  const Case cases[] = {
      {"descriptor not open for writing",
       [] {
         // Writing to a descriptor opened for reading only fails with an error.
         int ro = ::open("/dev/null", O_RDONLY);
         ::dup2(ro, 1);
       }},
      // No SIGPIPE death: the chain still runs.
      {"pipe without a reader",
       [] {
         // Once the read end is closed, a write raises SIGPIPE, which by default kills the process
         // before any exit procedure runs.
         int p[2];
         if (::pipe(p) != 0) std::_Exit(98);
         ::close(p[0]);
         ::dup2(p[1], 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The statement runs in a child process, so the broken standard output stays there. Status 101
    // is the run-time error; 99 would mean that WriteLn returned, 98 that no pipe could be made.
    EXPECT_EXIT(
        {
          rtl::SystemInit();
          static rtl::ExitProcPtr chain = rtl::ExitProc;
          rtl::ExitProc = [] {
            // Written straight to descriptor 2, as standard output is broken by now; the pattern
            // wants it ahead of the error message.
            [[maybe_unused]] ssize_t w = ::write(2, "chain\n", 6);
            // Puts the saved procedure back so that the rest of the chain runs after this one.
            rtl::ExitProc = chain;
          };
          c.breakStdout();
          rtl::WriteLn("lost");
          std::_Exit(99);
        },
        ::testing::ExitedWithCode(101), "chain\nRuntime error 101 at [0-9A-F]+\\.\n");
  }
}

// KeyPressed is asked twice to show that asking does not use the key up; ReadKey then returns all
// 16 bits and leaves nothing waiting.
TEST_F(Console, KeyTestLeavesTheKeyForReadKey) {
  EXPECT_FALSE(rtl::KeyPressed());
  vpc::PushKey(0x1C0D);
  EXPECT_TRUE(rtl::KeyPressed());
  EXPECT_TRUE(rtl::KeyPressed());
  EXPECT_EQ(rtl::ReadKey(), 0x1C0D);
  EXPECT_FALSE(rtl::KeyPressed());
}

}  // namespace
