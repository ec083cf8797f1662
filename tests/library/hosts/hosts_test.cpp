// Every way a person starts a player, each a process of its own under an X
// server of its own, started while every core of the machine is kept busy:
// the window shows the animation, and the program ends the way it is told
// (zplay after its passes, a host at a key on standard input) with status 0
// and nothing on standard error.
//
// What is measured, the time from the start of the process to the first
// screenshot that shows the picture, is printed, not asserted: the deadlines
// are only there so that a hang ends the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/pictures/xserver.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using tsupport::Slurp;

std::string BuildDir() { return tsupport::Env("Z_BUILD", "."); }

// One spinning process per core, for as long as it lives.
class Busy {
 public:
  Busy() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < (n > 0 ? n : 1); ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long k = 0;
        for (;;) k = k + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  ~Busy() { Stop(); }
  void Stop() {
    for (pid_t p : pids_) kill(p, SIGKILL);
    for (pid_t p : pids_) waitpid(p, nullptr, 0);
    pids_.clear();
  }
  size_t Count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

struct Program {
  std::string name;
  std::vector<std::string> argv;
  std::string cwd;               // "" : the test's own
  bool ends_by_key = false;      // else it ends by itself
  std::vector<std::string> env;  // NAME=VALUE more
};

struct Outcome {
  bool picture = false;
  double first_picture_ms = -1;
  bool exited = false;
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// The picture of an animation, not a blank window: a good part of the
// screen lit, in many colours.
bool ShowsAnimation(const xtest::Shot& s) {
  return s.width > 0 && s.Lit() * 20 >= s.px.size() && s.Colours() >= 16;
}

// Starts `p` under the server `x` with every core busy, waits for the
// picture, then lets the load go, gives the key if it wants one, and waits
// for the end.  Deadlines are for hangs only.
Outcome RunUnderLoad(const xtest::XServer& x, const Program& p, const fs::path& dir) {
  constexpr auto kPictureDeadline = std::chrono::seconds(25);
  constexpr auto kEndDeadline = std::chrono::seconds(30);
  Outcome o;
  int in[2];
  if (pipe(in) != 0) return o;
  const fs::path outp = dir / (p.name + ".out"), errp = dir / (p.name + ".err");
  Busy busy;
  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int fo = open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fo, 1);
    dup2(fe, 2);
    // A desktop user's environment: a display server named, nothing else
    // chosen for the machine.
    for (const char* v : {"VPC_DISPLAY", "VPC_CLOCK", "VPC_KEYS", "VPC_CAPTURE_DIR", "WAYLAND_DISPLAY",
                          "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER"})
      unsetenv(v);
    setenv("DISPLAY", x.Name().c_str(), 1);
    // Sanitizer build: the windowing libraries keep allocations until the
    // process ends, and those SDL loads and unloads again (libX11 and the
    // rest) cannot even be named in a suppression then.  Leaks of the
    // machine and the library are looked for by tests of their own.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + ":detect_leaks=0").c_str(), 1);
    for (const std::string& kv : p.env) putenv(const_cast<char*>(kv.c_str()));
    if (!p.cwd.empty() && chdir(p.cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : p.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  if (pid < 0) {
    close(in[1]);
    return o;
  }
  auto reap = [&](int flags) {
    int st = 0;
    if (!o.exited && waitpid(pid, &st, flags) == pid) {
      o.exited = true;
      o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
  };
  while (Clock::now() - t0 < kPictureDeadline) {
    if (ShowsAnimation(x.Grab())) {
      o.picture = true;
      o.first_picture_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    reap(WNOHANG);
    if (o.exited) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  busy.Stop();
  // Any key: the machine's keyboard looks at standard input.
  if (p.ends_by_key && write(in[1], "q", 1) != 1) ADD_FAILURE() << "no key given";
  const auto t1 = Clock::now();
  while (!o.exited && Clock::now() - t1 < kEndDeadline) {
    reap(WNOHANG);
    if (!o.exited) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!o.exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(in[1]);
  o.out = Slurp(outp);
  o.err = Slurp(errp);
  return o;
}

std::string Python() {
  for (const char* p : {"/usr/bin/python3"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

std::vector<Program> Programs() {
  const std::string b = BuildDir(), src = std::getenv("Z_SOURCE") ? std::getenv("Z_SOURCE") : ".";
  const std::string flc = b + "/share/crusher.flc", lib = b + "/lib/libzindelo.so";
  std::vector<Program> ps = {
      {"zplay_auto", {b + "/bin/zplay", "--passes", "1", flc}, "", false, {}},
      {"zplay_window", {b + "/bin/zplay", "--display", "window", "--passes", "1", flc}, "", false, {}},
      {"c_host_dlopen", {b + "/tests/play_host_dlopen", lib, flc}, "", true, {}},
      {"c_host_linked", {b + "/tests/play_host_linked", flc}, "", true, {}},
      {"python_ctypes", {Python(), src + "/tests/library/hosts/play_host.py", lib, flc}, "", true, {}},
      {"vornhall", {b + "/bin/vornhall"}, b + "/share", true, {}},
  };
#ifdef Z_ASAN_RUNTIME
  // The interpreter is not built with the sanitizer: its runtime comes first.
  ps[4].env = {"LD_PRELOAD=" Z_ASAN_RUNTIME};
#endif
  return ps;
}

class WindowFromEveryHost : public ::testing::TestWithParam<size_t> {};

TEST_P(WindowFromEveryHost, ShowsThePictureUnderLoadAndEnds) {
  if (!xtest::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  const Program p = Programs()[GetParam()];
  if (p.argv[0].empty()) GTEST_SKIP() << "python3 is not installed (Debian package python3)";
  ASSERT_EQ(access(p.argv[0].c_str(), X_OK), 0) << p.argv[0];
  xtest::XServer x;
  ASSERT_EQ(x.Start(), "");
  fs::path dir = fs::temp_directory_path() / ("hosts_" + std::to_string(getpid()) + "_" + p.name);
  fs::create_directories(dir);

  Outcome o = RunUnderLoad(x, p, dir);
  EXPECT_TRUE(o.picture) << p.name << ": no picture on the screen before the program "
                         << (o.exited ? "ended" : "hit the deadline");
  EXPECT_TRUE(o.exited) << p.name << " did not end";
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  if (o.picture) {
    std::printf("[  TIMING  ] %s: first picture %.0f ms after the start, %zu cores busy\n", p.name.c_str(),
                o.first_picture_ms, size_t(sysconf(_SC_NPROCESSORS_ONLN)));
    RecordProperty("first_picture_ms", std::to_string(long(o.first_picture_ms)));
  }
  if (!HasFailure()) fs::remove_all(dir);  // kept for a look when something failed
}

INSTANTIATE_TEST_SUITE_P(Hosts, WindowFromEveryHost, ::testing::Range(size_t(0), Programs().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return Programs()[i.param].name; });

}  // namespace
