// Every signal that ends a process by default (Ctrl+C's SIGINT, SIGTERM, a
// closed terminal's SIGHUP, Ctrl+\'s SIGQUIT, the user and timer signals,
// a real-time one) while a file loads or plays: the process dies of the
// signal (the status every shell and parent expects), the system timer is
// back before it goes, and a terminal it drew on is left in the state it
// found it.  A signal inherited as ignored stays ignored.  Ctrl+Z gives the
// terminal back while stopped, and fg takes it again.
//
// Loading is caught in the middle by handing the player a named pipe that
// this test feeds with a header and part of the frames and then leaves open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/robustness/robust.h"
#include "tools/flicwriter/encode.h"

#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

using flicw::Bytes;

std::string Build() { return tsupport::Env("Z_BUILD", "."); }
std::string Library() { return Build() + "/lib/libzindelo.so"; }

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls (the child runs in real time) until `done` or about 20 s.
template <typename F>
bool WaitUntil(F done) {
  for (int k = 0; k < 2000; ++k) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Ten 320x200 frames at 30 ms a frame (or `speed`); the header counts all
// of them.
Bytes Animation(int32_t speed = 30) {
  flicw::Flic f;
  f.head.speed = speed;
  Bytes a(64000), b(64000);
  for (size_t k = 0; k < a.size(); ++k) a[k] = uint8_t(k / 320), b[k] = uint8_t(k % 320);
  f.AddFrame(flicw::MakeFrame({flicw::BrunChunk(a.data(), 200)}));
  for (int i = 1; i < 10; ++i)
    f.AddFrame(flicw::MakeFrame(
        {i % 2 ? flicw::DeltaChunk(a.data(), b.data(), 200) : flicw::DeltaChunk(b.data(), a.data(), 200)}));
  return f.Encode();
}

// Feeds the first frames of Animation() into a pipe and keeps it open, so
// that its reader waits in the middle of loading.
class StalledPipe {
 public:
  explicit StalledPipe(const std::string& path) : path_(path) {
    fs::remove(path_);
    ok_ = mkfifo(path_.c_str(), 0600) == 0;
  }
  // Blocks until the reader has opened the pipe.
  bool Feed() {
    fd_ = open(path_.c_str(), O_WRONLY);
    if (fd_ < 0) return false;
    const Bytes all = Animation();
    const size_t part = all.size() / 3;
    return write(fd_, all.data(), part) == ssize_t(part);
  }
  ~StalledPipe() {
    if (fd_ >= 0) close(fd_);
    fs::remove(path_);
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

enum class Phase { Loading, Playing };

struct SignalCase {
  const char* name;
  int sig;
  Phase phase;
  bool window = false;  // the SDL window on a virtual X server, else nothing shown
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

const SignalCase kCases[] = {
    {"SigintWhileLoading", SIGINT, Phase::Loading},   {"SigtermWhileLoading", SIGTERM, Phase::Loading},
    {"SighupWhileLoading", SIGHUP, Phase::Loading},   {"SigintWhilePlaying", SIGINT, Phase::Playing},
    {"SigtermWhilePlaying", SIGTERM, Phase::Playing}, {"SighupWhilePlaying", SIGHUP, Phase::Playing},
    {"SigquitWhilePlaying", SIGQUIT, Phase::Playing}, {"Sigusr1WhilePlaying", SIGUSR1, Phase::Playing},
};
// The rest of the kind, for the library host only.
const SignalCase kMoreCases[] = {
    {"Sigusr2WhilePlaying", SIGUSR2, Phase::Playing},   {"SigalrmWhilePlaying", SIGALRM, Phase::Playing},
    {"SigpipeWhilePlaying", SIGPIPE, Phase::Playing},   {"SigvtalrmWhilePlaying", SIGVTALRM, Phase::Playing},
    {"SigxcpuWhilePlaying", SIGXCPU, Phase::Playing},   {"SigrtminWhilePlaying", SIGRTMIN, Phase::Playing},
    {"SigrtmaxWhilePlaying", SIGRTMAX, Phase::Playing},
};
const SignalCase kWindowCases[] = {
    {"SigintWhileLoadingWindow", SIGINT, Phase::Loading, true},
    {"SigtermWhileLoadingWindow", SIGTERM, Phase::Loading, true},
    {"SigintWhilePlayingWindow", SIGINT, Phase::Playing, true},
    {"SigtermWhilePlayingWindow", SIGTERM, Phase::Playing, true},
};

// A virtual X server for the window frontend; it picks a free display number
// itself and tells it on a pipe.  Gone with the object.
class Xvfb {
 public:
  bool Start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten",
            "tcp", (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char buf[16];
    ssize_t n;
    while (number.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
      number.append(buf, size_t(n));
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    display_ = ":" + std::to_string(std::atoi(number.c_str()));
    return true;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// In a child: the library host plays `file` on the real clock (or `clock`)
// until a signal ends it, standard output to `out`.
[[noreturn]] void ExecHostForever(const std::string& file, const std::string& report, const std::string& out,
                                  const char* display, const char* clock = "real") {
  setenv("VPC_CLOCK", clock, 1);
  setenv("VPC_DISPLAY", display, 1);
  setenv("VPC_KEYS", "none", 1);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  const std::string host = Build() + "/tests/robust_host";
  execl(host.c_str(), host.c_str(), Library().c_str(), "forever", file.c_str(), report.c_str(),
        (char*)nullptr);
  _exit(127);
}

// The library host, on the real clock, reports from its own hook on the
// machine's signal path whether vector 8 is the BIOS's again.
class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, DieOfTheSignalWithTheTimerBack) {
  const SignalCase& c = GetParam();
  Xvfb x;
  if (c.window && !x.Start()) GTEST_SKIP() << "no virtual X server (Debian package xvfb)";
  const std::string file = robust::TempPath(c.phase == Phase::Loading ? "pipe" : "f.flc");
  const std::string report = robust::TempPath("report");
  const std::string out = robust::TempPath("out");
  StalledPipe pipe(c.phase == Phase::Loading ? file : robust::TempPath("unused"));
  if (c.phase == Phase::Loading) {
    ASSERT_TRUE(pipe.ok());
  } else {
    ASSERT_TRUE(flicw::WriteBytes(file, Animation()));
  }

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const struct rlimit noCore = {0, 0};  // SIGQUIT's default writes a core
    setrlimit(RLIMIT_CORE, &noCore);
    if (c.window) {
      setenv("DISPLAY", x.display().c_str(), 1);
      // No GL on a virtual server.
      setenv("SDL_RENDER_DRIVER", "software", 1);
    }
    ExecHostForever(file, report, out, c.window ? "window" : "none");
  }
  if (c.phase == Phase::Loading) {
    ASSERT_TRUE(pipe.Feed());
    ASSERT_TRUE(WaitUntil([&] { return ReadText(out).find("loading") != std::string::npos; }));
  } else {
    ASSERT_TRUE(WaitUntil([&] { return ReadText(out).find("playing") != std::string::npos; }));
  }
  // Let it get into reading (or into the frames) before the signal comes;
  // the outcome must not depend on where exactly it lands.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(kill(pid, c.sig), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), c.sig);
  }
  const std::string said = ReadText(out);
  if (c.phase == Phase::Loading) {
    EXPECT_EQ(said.find("playing"), std::string::npos) << "the signal came after loading: " << said;
  }
  EXPECT_EQ(ReadText(report), "vector 8 restored\n");
  fs::remove(report);
  fs::remove(out);
  if (c.phase == Phase::Playing) fs::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Robustness, Signals, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SignalCase>& i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(RobustnessMore, Signals, ::testing::ValuesIn(kMoreCases),
                         [](const ::testing::TestParamInfo<SignalCase>& i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(RobustnessWindow, Signals, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<SignalCase>& i) { return i.param.name; });

// On the simulated clock the program's thread spends most of its time inside
// the machine, holding the clock's lock, which the shutdown path takes too:
// wherever the signal lands, the process dies of it with the timer back and
// never waits for itself.  Many runs, each signalled at a random moment.
TEST(SignalsInsideTheMachine, EndTheProcessWhereverTheyLand) {
  const std::string file = robust::TempPath("f.flc");
  ASSERT_TRUE(flicw::WriteBytes(file, Animation()));
  std::mt19937 random(std::random_device{}());
  for (int run = 0; run < 60; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string report = robust::TempPath("report");
    const std::string out = robust::TempPath("out");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ExecHostForever(file, report, out, "none", "simulated");
    ASSERT_TRUE(WaitUntil([&] { return ReadText(out).find("playing") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the process still ran 20 s after SIGTERM";
      break;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(ReadText(report), "vector 8 restored\n");
    fs::remove(report);
    fs::remove(out);
  }
  fs::remove(file);
}

// Started with SIGHUP and SIGUSR1 ignored (nohup): they stay ignored, and the
// player plays on until a signal it was not told to ignore.
TEST(SignalsIgnored, StayIgnored) {
  const std::string file = robust::TempPath("f.flc");
  const std::string report = robust::TempPath("report");
  const std::string out = robust::TempPath("out");
  ASSERT_TRUE(flicw::WriteBytes(file, Animation()));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGHUP, SIG_IGN);
    signal(SIGUSR1, SIG_IGN);
    ExecHostForever(file, report, out, "none");
  }
  ASSERT_TRUE(WaitUntil([&] { return ReadText(out).find("playing") != std::string::npos; }));
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  // Time for either to end it, were it not ignored.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended by an ignored signal";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(ReadText(report), "vector 8 restored\n");
  fs::remove(report);
  fs::remove(out);
  fs::remove(file);
}

// A command's standard output, without the last newline.
std::string Output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A tmux server of the test's own, gone with the object.
struct Tmux {
  explicit Tmux(const std::string& socket) : cmd("tmux -L " + socket + " -f /dev/null") {}
  ~Tmux() { (void)!std::system((cmd + " kill-server 2>/dev/null").c_str()); }
  // "1 0": the alternate screen is up and the cursor hidden; "0 1": neither.
  std::string Screen() const { return Output(cmd + " display -p '#{alternate_on} #{cursor_flag}'"); }
  std::string Pane() const { return Output(cmd + " capture-pane -p"); }
  int Keys(const std::string& keys) const { return std::system((cmd + " send-keys " + keys).c_str()); }
  std::string cmd;
};

// In a terminal (a tmux pane): zplay on the terminal frontend, the settings
// of the terminal (stty -a) the same after as before, the normal screen back
// with the cursor shown, and the shell sees the death by the signal (status
// 128 + signal).
class SignalsTerminal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalsTerminal, LeaveTheTerminalAsItWas) {
  const SignalCase& c = GetParam();
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string dir = robust::TempPath("tmux");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = dir + (c.phase == Phase::Loading ? "/pipe" : "/f.flc");
  StalledPipe pipe(c.phase == Phase::Loading ? file : dir + "/unused");
  if (c.phase == Phase::Loading) {
    ASSERT_TRUE(pipe.ok());
  } else {
    ASSERT_TRUE(flicw::WriteBytes(file, Animation()));
  }
  const std::string socket = "robust" + std::to_string(getpid());
  const std::string script = dir + "/run.sh";
  {
    std::ofstream s(script);
    s << "cd '" << dir << "'\n"
      << "ulimit -c 0\n"
      << "stty -a > before\n"
      << "VPC_CLOCK=real VPC_DISPLAY=terminal sh -c 'echo $$ > pid.tmp; mv pid.tmp pid; exec \"$0\" \"$@\"' '"
      << Build() << "/bin/zplay' --display terminal '" << file << "'\n"
      << "echo $? > status.tmp; mv status.tmp status\n"
      << "stty -a > after\n"
      << "sleep 60\n";
  }
  const Tmux tmux(socket);
  ASSERT_EQ(std::system((tmux.cmd + " new-session -d -x 120 -y 40 'sh " + script + "'").c_str()), 0);

  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir + "/pid"); }));
  const pid_t pid = pid_t(std::stol(ReadText(dir + "/pid")));
  if (c.phase == Phase::Loading) {
    ASSERT_TRUE(pipe.Feed());
    // Time to get into reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } else {
    // The picture is up, then a few frames more.
    ASSERT_TRUE(WaitUntil([&] { return tmux.Screen() == "1 0"; })) << tmux.Screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(kill(pid, c.sig), 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir + "/after") && !ReadText(dir + "/after").empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // stty's output complete

  EXPECT_EQ(std::stoi(ReadText(dir + "/status")), 128 + c.sig);
  const std::string before = ReadText(dir + "/before");
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(ReadText(dir + "/after"), before);
  EXPECT_EQ(tmux.Screen(), "0 1");
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Robustness, SignalsTerminal, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SignalCase>& i) { return i.param.name; });

}  // namespace

namespace {

// Ctrl+Z in an interactive shell in tmux, then fg: stopped, the shell's
// screen is back with the cursor; continued, the picture is back and a key
// typed without Enter ends playback; at the end the terminal's settings are
// those of the start.
TEST(SignalsTerminalStop, CtrlZGivesTheTerminalBackAndFgTakesItAgain) {
  if (std::system("command -v tmux >/dev/null 2>&1 && command -v bash >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux or bash is not installed";
  const std::string dir = robust::TempPath("tmux");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = dir + "/f.flc";
  ASSERT_TRUE(flicw::WriteBytes(file, Animation()));
  const Tmux tmux("robuststop" + std::to_string(getpid()));
  ASSERT_EQ(
      std::system((tmux.cmd + " new-session -d -x 120 -y 40 \"env PS1='ready$ ' bash --norc --noprofile -i\"")
                      .c_str()),
      0);
  ASSERT_TRUE(WaitUntil([&] { return tmux.Pane().find("ready$") != std::string::npos; }));
  // zplay itself is the job: a shell in between would stop at once and let
  // the interactive shell write on the picture's screen before zplay has
  // given it back.
  ASSERT_EQ(tmux.Keys("'cd " + dir + "; stty -a > before' Enter"), 0);
  ASSERT_EQ(
      tmux.Keys("'VPC_CLOCK=real VPC_KEYS=stdin " + Build() + "/bin/zplay --display terminal f.flc' Enter"),
      0);
  ASSERT_TRUE(WaitUntil([&] { return tmux.Screen() == "1 0"; })) << tmux.Screen();

  ASSERT_EQ(tmux.Keys("C-z"), 0);
  ASSERT_TRUE(WaitUntil([&] { return tmux.Pane().find("Stopped") != std::string::npos; })) << tmux.Pane();
  EXPECT_EQ(tmux.Screen(), "0 1");

  ASSERT_EQ(tmux.Keys("fg Enter"), 0);
  ASSERT_TRUE(WaitUntil([&] { return tmux.Screen() == "1 0"; })) << tmux.Screen();
  // The picture, drawn whole: rows of half blocks.
  ASSERT_TRUE(WaitUntil([&] {
    return tmux.Pane().find("\xE2\x96\x80\xE2\x96\x80\xE2\x96\x80") != std::string::npos;
  })) << tmux.Pane();
  ASSERT_EQ(tmux.Keys("x"), 0);  // no Enter: the keys come as typed again
  ASSERT_TRUE(WaitUntil([&] { return tmux.Screen() == "0 1"; })) << tmux.Screen();
  ASSERT_EQ(tmux.Keys("'echo $? > status; stty -a > after' Enter"), 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir + "/after") && !ReadText(dir + "/after").empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // stty's output complete
  EXPECT_EQ(ReadText(dir + "/status"), "0\n");
  EXPECT_EQ(ReadText(dir + "/after"), ReadText(dir + "/before"));
  fs::remove_all(dir);
}

}  // namespace

namespace {

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// In a tmux pane: `command` started by sh with its pid in DIR/pid, its exit
// status in DIR/status when it ends.
struct PaneRun {
  PaneRun(const std::string& dir, const std::string& socket, const std::string& command)
      : dir_(dir), tmux(socket) {
    const std::string script = dir + "/run.sh";
    std::ofstream s(script);
    // The shell's own word on the signal ("Terminated") is not written to
    // the terminal: after Ctrl+S it would wait there.  The command's
    // messages go with it.
    s << "cd '" << dir << "'\n"
      << "ulimit -c 0\n"
      << "exec 2>/dev/null\n"
      << "sh -c 'echo $$ > pid.tmp; mv pid.tmp pid; exec \"$0\" \"$@\"' " << command << "\n"
      << "echo $? > status.tmp; mv status.tmp status\n"
      << "sleep 60\n";
    s.close();
    started = std::system((tmux.cmd + " new-session -d -x 120 -y 40 'sh " + script + "'").c_str()) == 0 &&
              WaitUntil([&] { return fs::exists(dir + "/pid"); });
    if (started) pid = pid_t(std::stol(ReadText(dir + "/pid")));
  }
  bool Ended() const { return fs::exists(dir_ + "/status"); }
  int Status() const { return std::stoi(ReadText(dir_ + "/status")); }

  std::string dir_;
  Tmux tmux;
  bool started = false;
  pid_t pid = -1;
};

// A storm of ending signals at a host with two threads of its own, in a
// terminal: whichever thread each lands on, the terminal is put back every
// time (the normal screen, the cursor shown), the system timer is back, and
// the process dies of the first signal a thread took.
TEST(SignalStorm, EveryRunLeavesTheTerminalAsItWas) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string dir = robust::TempPath("storm");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = dir + "/f.flc";
  ASSERT_TRUE(flicw::WriteBytes(file, Animation()));
  struct Storm {
    const char* name;
    std::vector<int> signals;  // sent in turn, 40 in all
  };
  std::vector<int> terms(40, SIGTERM), mixed;
  for (int i = 0; i < 40; ++i) mixed.push_back(i % 2 ? SIGTERM : SIGHUP);
  const Storm storms[] = {{"40 TERMs", terms}, {"HUP and TERM mixed", mixed}};
  constexpr int kRuns = 10;
  for (const Storm& storm : storms) {
    int intact = 0;
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(std::string(storm.name) + ", run " + std::to_string(run));
      const std::string rundir = dir + "/" + std::to_string(run);
      fs::remove_all(rundir);
      fs::create_directories(rundir);
      const std::string report = rundir + "/report";
      PaneRun p(rundir, "storm" + std::to_string(getpid()) + "_" + std::to_string(run),
                "env VPC_CLOCK=real VPC_DISPLAY=terminal VPC_KEYS=none '" + Build() +
                    "/tests/robust_host' '" + Library() + "' threaded '" + file + "' '" + report + "'");
      ASSERT_TRUE(p.started);
      ASSERT_TRUE(WaitUntil([&] { return p.tmux.Screen() == "1 0"; })) << p.tmux.Screen();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int sig : storm.signals) kill(p.pid, sig);
      ASSERT_TRUE(WaitUntil([&] { return p.Ended(); })) << "the host still runs";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // tmux has drawn what came
      const std::string screen = p.tmux.Screen();
      EXPECT_EQ(screen, "0 1");
      // The first signal a thread took: the kernel may hand a later one of
      // the storm to a thread that runs first.
      const int status = p.Status();
      EXPECT_NE(std::find(storm.signals.begin(), storm.signals.end(), status - 128), storm.signals.end())
          << "status " << status;
      EXPECT_EQ(ReadText(report), "vector 8 restored\n");
      if (screen == "0 1") ++intact;
    }
    std::printf("%s: the terminal intact in %d of %d runs\n", storm.name, intact, kRuns);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// After Ctrl+S (XOFF) in the terminal, an ending signal still ends the
// process: with keys from the terminal Ctrl+S is a key and the picture and
// the terminal's hand-back go on (the terminal put back); with keys from
// nowhere the terminal keeps its flow control, and the writes that cannot
// go out are given up after a moment instead of waited for.
TEST(SignalsTerminalXoff, AnEndingSignalStillEnds) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string dir = robust::TempPath("xoff");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = dir + "/f.flc";
  // A pass of 10 s: Ctrl+S, a key, would end it only at its end.
  ASSERT_TRUE(flicw::WriteBytes(file, Animation(1000)));
  for (const char* keys : {"stdin", "none"}) {
    SCOPED_TRACE(std::string("VPC_KEYS=") + keys);
    const std::string rundir = dir + "/" + keys;
    fs::create_directories(rundir);
    PaneRun p(rundir, "xoff" + std::to_string(getpid()) + keys,
              std::string("env VPC_CLOCK=real VPC_KEYS=") + keys + " '" + Build() +
                  "/bin/zplay' --display terminal '" + file + "'");
    ASSERT_TRUE(p.started);
    ASSERT_TRUE(WaitUntil([&] { return p.tmux.Screen() == "1 0"; })) << p.tmux.Screen();
    ASSERT_EQ(p.tmux.Keys("C-s"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the pictures pile up
    ASSERT_EQ(kill(p.pid, SIGTERM), 0);
    const bool ended = WaitUntil([&] { return p.Ended(); });
    if (!ended) {
      p.tmux.Keys("C-q");
      FAIL() << "SIGTERM did not end zplay after Ctrl+S";
    }
    EXPECT_EQ(p.Status(), 128 + SIGTERM);
    if (std::string(keys) == "stdin") {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(p.tmux.Screen(), "0 1");
    }
  }
  fs::remove_all(dir);
}

// A display server that takes connections and never answers: an ending
// signal while the window is starting ends zplay, though the window's start
// never comes back.  Held, zplay would wait for ever; the test waits 30 s
// for it, so what it tells apart is "carried out" from "held".  How long
// each took is printed, not asserted.
TEST(SignalsWindowStart, AServerThatNeverAnswersDoesNotHoldTheSignal) {
  const std::string socketDir = "/tmp/.X11-unix";
  std::error_code ec;
  fs::create_directories(socketDir, ec);
  int number = 0;
  std::string path;
  for (number = 600 + getpid() % 300; number < 1000; ++number) {
    path = socketDir + "/X" + std::to_string(number);
    if (!fs::exists(fs::symlink_status(path))) break;
  }
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(listener);
    GTEST_SKIP() << "no socket can be made in " << socketDir;
  }
  ASSERT_EQ(listen(listener, 16), 0);  // connections complete; nothing is ever read or said

  const std::string file = robust::TempPath("f.flc");
  ASSERT_TRUE(flicw::WriteBytes(file, Animation()));
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      setenv("VPC_CLOCK", "real", 1);
      setenv("VPC_KEYS", "none", 1);
      const std::string zplay = Build() + "/bin/zplay";
      execl(zplay.c_str(), "zplay", "--display", "window", file.c_str(), (char*)nullptr);
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "zplay ended before the signal";
    const long long sent = NowMs();
    ASSERT_EQ(kill(pid, sig), 0);
    pid_t got = 0;
    while ((got = waitpid(pid, &status, WNOHANG)) == 0 && NowMs() - sent < 30000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (got == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_EQ(got, pid) << "the signal was held while the window was starting";
    std::printf("%s at 1 s: ended %lld ms later\n", strsignal(sig), NowMs() - sent);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
  }
  close(listener);
  unlink(path.c_str());
  fs::remove(file);
}

}  // namespace
