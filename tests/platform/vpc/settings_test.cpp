// The machine's settings: the VPC_* variables read strictly (a refused value
// is named on one line of standard error and the default stays), and
// Configure, which powers the machine on with a host's settings or refuses
// once it is on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/vpc/vpc.h"

namespace {

// Reads the settings with `var` set to `value` (unset when null); returns
// what was written to standard error.
std::string ReadWith(const char* var, const char* value, vpc::Settings& out) {
  // All five variables are cleared first, so settings in the shell that runs the tests cannot leak
  // in and the result depends on var alone.
  for (const char* v : {"VPC_DISPLAY", "VPC_CLOCK", "VPC_KEYS", "VPC_MEMORY", "VPC_CAPTURE_DIR"}) unsetenv(v);
  // Null and the empty string are different cases: null leaves the variable unset, while "" sets
  // it to an empty value, which the tables expect to be refused.
  if (value) setenv(var, value, 1);
  ::testing::internal::CaptureStderr();
  out = vpc::EnvironmentSettings();
  std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv(var);
  return err;
}

// A refusal is one line that names the variable and shows the value.
void ExpectRefusal(const std::string& err, const std::string& var, const std::string& shown) {
  // Comparing with 0 ties the complaint to the very start of the output, so nothing may be written
  // before it.
  EXPECT_EQ(err.find("vpc: " + var + "=\"" + shown + "\" refused"), 0u) << err;
  // The check for emptiness has to stop the function here: on an empty string find returns npos
  // and size() - 1 wraps round to the same value, so the next check would pass.
  ASSERT_FALSE(err.empty());
  // The first newline must also be the last character, which proves there is one line and that it
  // is finished.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST(Settings, MemoryTakesDecimalBytesWithASuffixAndNothingElse) {
  constexpr uint64_t K = 1024, M = K * K, G = K * M;
  struct Case {
    const char* value;
    bool taken;
    uint64_t bytes;     // when taken
    const char* shown;  // when refused: the value as the complaint shows it
  };
  // The upper limit is 4 GiB and is itself allowed: 4G, 4096M and 4294967296 are the same number,
  // and one byte more is refused. 17179869184G is 2^34 * 2^30 = 2^64, which wraps to 0 in 64 bits,
  // so the range has to be checked before multiplying or the value would pass as zero bytes.
  const Case cases[] = {
      {"100000", true, 100000, nullptr},
      {"0", true, 0, nullptr},
      {"007", true, 7, nullptr},
      {"64K", true, 64 * K, nullptr},
      {"64k", true, 64 * K, nullptr},
      {"3M", true, 3 * M, nullptr},
      {"1g", true, G, nullptr},
      {"4G", true, 4 * G, nullptr},
      {"4096M", true, 4 * G, nullptr},
      {"4294967296", true, 4 * G, nullptr},
      {"-1", false, 0, "-1"},
      {"-64000", false, 0, "-64000"},
      {"+64000", false, 0, "+64000"},
      {" 100000", false, 0, " 100000"},
      {"100000 ", false, 0, "100000 "},
      {"\t100000", false, 0, "\\x09100000"},
      {"100000\n", false, 0, "100000\\x0A"},
      {"", false, 0, ""},
      {"abc", false, 0, "abc"},
      {"12abc", false, 0, "12abc"},
      {"1e9", false, 0, "1e9"},
      {"0x10000", false, 0, "0x10000"},
      {"1.5M", false, 0, "1.5M"},
      {"1 M", false, 0, "1 M"},
      {"64KB", false, 0, "64KB"},
      {"64KiB", false, 0, "64KiB"},
      {"K", false, 0, "K"},
      {"4294967297", false, 0, "4294967297"},
      {"4097M", false, 0, "4097M"},
      {"5G", false, 0, "5G"},
      {"18446744073709551615", false, 0, "18446744073709551615"},
      {"18446744073709551616", false, 0, "18446744073709551616"},
      {"99999999999999999999999999999999", false, 0, "99999999999999999999999999999999"},
      {"17179869184G", false, 0, "17179869184G"},  // 2^64 once multiplied
      {"\"", false, 0, "\\\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("VPC_MEMORY=[") + c.value + "]");
    vpc::Settings s;
    const std::string err = ReadWith("VPC_MEMORY", c.value, s);
    if (c.taken) {
      EXPECT_EQ(s.memory, c.bytes);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(s.memory, vpc::kDefaultMemory);
      // The shown text differs from the value where characters are escaped: a tab appears as \x09,
      // a newline as \x0A and a quote with a backslash before it. An unescaped newline would break
      // the one-line rule.
      ExpectRefusal(err, "VPC_MEMORY", c.shown);
      EXPECT_NE(err.find("using 256M"), std::string::npos) << err;
    }
  }
}

TEST(Settings, NamesComeFromTheirListExactly) {
  struct Case {
    const char* var;
    const char* value;
    bool taken;
  };
  const Case cases[] = {
      {"VPC_DISPLAY", "auto", true},
      {"VPC_DISPLAY", "none", true},
      {"VPC_DISPLAY", "window", true},
      {"VPC_DISPLAY", "terminal", true},
      {"VPC_DISPLAY", "capture", true},
      {"VPC_DISPLAY", "Window", false},
      {"VPC_DISPLAY", " none", false},
      {"VPC_DISPLAY", "none ", false},
      {"VPC_DISPLAY", "", false},
      {"VPC_DISPLAY", "x11", false},
      {"VPC_CLOCK", "real", true},
      {"VPC_CLOCK", "simulated", true},
      {"VPC_CLOCK", "sim", false},
      {"VPC_CLOCK", "1", false},
      {"VPC_CLOCK", "simulated ", false},
      {"VPC_KEYS", "stdin", true},
      {"VPC_KEYS", "none", true},
      {"VPC_KEYS", "off", false},
      {"VPC_KEYS", "", false},
      {"VPC_CAPTURE_DIR", "out dir", true},
      {"VPC_CAPTURE_DIR", "/tmp/x", true},
      {"VPC_CAPTURE_DIR", "", false},
  };
  // A default-constructed Settings is the yardstick for whatever a refused or unset variable must
  // leave behind.
  const vpc::Settings defaults;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=[" + c.value + "]");
    vpc::Settings s;
    const std::string err = ReadWith(c.var, c.value, s);
    const std::string var = c.var;
    if (c.taken) {
      EXPECT_EQ(err, "");
      if (var == "VPC_CAPTURE_DIR") {
        EXPECT_EQ(s.capture_dir, c.value);
      }
    } else {
      // No value in this table needs escaping, so it is expected in the complaint exactly as it
      // was set.
      ExpectRefusal(err, c.var, c.value);
    }
    // The one asked for, and what it became; the others stay at their defaults.
    const bool display = var == "VPC_DISPLAY", clock = var == "VPC_CLOCK", keys = var == "VPC_KEYS";
    // A field is compared with its default unless its own variable was accepted. A refused
    // "Window" must therefore leave display alone, and an accepted "window" must leave clock, keys
    // and the rest alone.
    if (!display || !c.taken) {
      EXPECT_EQ(s.display, defaults.display);
    }
    if (!clock || !c.taken) {
      EXPECT_EQ(s.clock, defaults.clock);
    }
    if (!keys || !c.taken) {
      EXPECT_EQ(s.keys, defaults.keys);
    }
    if (var != "VPC_CAPTURE_DIR" || !c.taken) {
      EXPECT_EQ(s.capture_dir, defaults.capture_dir);
    }
    EXPECT_EQ(s.memory, defaults.memory);
  }
  // For accepted names of display, clock and keys the loop checks only that no complaint came.
  // These calls check that a name reaches the right enumerator, with one example for each
  // variable.
  vpc::Settings s;
  ReadWith("VPC_DISPLAY", "terminal", s);
  EXPECT_EQ(s.display, vpc::Display::Terminal);
  ReadWith("VPC_CLOCK", "simulated", s);
  EXPECT_EQ(s.clock, vpc::ClockMode::Simulated);
  ReadWith("VPC_KEYS", "none", s);
  EXPECT_EQ(s.keys, vpc::KeySource::None);
}

// In a child: this test's own process must not be powered on by it.  The
// child reports what it saw as text.
std::string InChild(void (*body)(std::string& report), std::string* err = nullptr) {
  int out[2], errp[2];
  // The failure is returned as the report, so the caller's comparison fails and shows it.
  if (pipe(out) != 0 || pipe(errp) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    close(errp[0]);
    dup2(errp[1], 2);
    std::string report;
    body(report);
    (void)!write(out[1], report.data(), report.size());
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, so the
    // child does not repeat the test process's own ending.
    _exit(0);
  }
  // The parent must close its copies of the write ends: read reports the end of a pipe only once
  // no writer is left, and drain would otherwise wait forever.
  close(out[1]);
  close(errp[1]);
  auto drain = [](int fd) {
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    close(fd);
    return s;
  };
  // The pipes are read before waitpid because a child blocked on a full pipe never exits, and a
  // parent already waiting for it would never empty the pipe.
  std::string got = drain(out[0]);
  std::string e = drain(errp[0]);
  if (err) *err = e;
  int status = 0;
  waitpid(pid, &status, 0);
  // An abnormal end is added to the report, so the comparison fails even if the text before it was
  // right.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) got += " [child failed]";
  return got;
}

TEST(Settings, ConfigurePowersOnWithTheHostsSettingsAndOnlyBeforePowerOn) {
  const std::string got = InChild([](std::string& r) {
    // The environment does not count once a host configures.
    setenv("VPC_MEMORY", "2M", 1);
    // The environment is given values that differ from the host's, so a leak would show: 2M would
    // be reported as 2097152 instead of 1048576, and the clock as real.
    setenv("VPC_CLOCK", "real", 1);
    vpc::Settings s;
    s.display = vpc::Display::None;
    s.clock = vpc::ClockMode::Simulated;
    s.keys = vpc::KeySource::None;
    s.memory = 1 << 20;
    s.capture_dir = "elsewhere";
    r += vpc::Configure(s) ? "on " : "refused ";
    vpc::Settings now = vpc::CurrentSettings();
    r += std::to_string(vpc::MemAvail()) + " " + std::to_string(now.memory) + " ";
    r += vpc::GetClockMode() == vpc::ClockMode::Simulated ? "simulated " : "real ";
    r += now.capture_dir + " ";
    vpc::Settings other = s;
    other.memory = 5 << 20;
    other.clock = vpc::ClockMode::Real;
    // The second call must be refused and also change nothing: the report after it still has
    // 1048576 bytes, not 5242880, and the simulated clock.
    r += vpc::Configure(other) ? "on " : "refused ";
    r += std::to_string(vpc::MemAvail()) + " ";
    r += vpc::GetClockMode() == vpc::ClockMode::Simulated ? "simulated" : "real";
  });
  EXPECT_EQ(got, "on 1048576 1048576 simulated elsewhere refused 1048576 simulated");
}

TEST(Settings, ConfigureAfterAnyOtherFirstCallIsRefused) {
  std::string err;
  const std::string got = InChild(
      [](std::string& r) {
        setenv("VPC_MEMORY", "3M", 1);
        setenv("VPC_CLOCK", "simulated", 1);
        setenv("VPC_KEYS", "nope", 1);
        // Any call that needs the machine settles its settings, even one whose result is ignored.
        // Memory is then 3M = 3145728 bytes, and the refused "nope" leaves keys at stdin.
        vpc::KeyPolls();  // powers on from the environment
        vpc::Settings s;
        s.memory = 1 << 20;
        r += vpc::Configure(s) ? "on " : "refused ";
        r += std::to_string(vpc::MemAvail()) + " ";
        r += vpc::CurrentSettings().keys == vpc::KeySource::Stdin ? "stdin" : "none";
      },
      &err);
  EXPECT_EQ(got, "refused 3145728 stdin");
  // Power-on read the environment once: one complaint.
  EXPECT_EQ(err, "vpc: VPC_KEYS=\"nope\" refused (one of stdin none); using stdin\n");
}

}  // namespace
