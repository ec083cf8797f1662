// What the picture tests share: the 400-line mode entered the way the
// display enters it, and zplay started as a user starts it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/graph.h"

namespace pictest {

inline int16_t DetectTweak() {
  rtl::RegisterBGIdriver(rtl::TWEAK);
  return 0;
}

// The tweaked four-plane 320x400 mode through the graphics kernel and the
// tweak driver, as the display sets it: the kernel's result (grOk).
inline int16_t EnterTweakMode() {
  rtl::GraphInit();
  rtl::InstallUserDriver("Twk256", &DetectTweak);
  int16_t d = rtl::Detect, m = 0;
  rtl::InitGraph(d, m, "");
  return rtl::GraphResult();
}

inline std::string ZplayPath() { return std::string(std::getenv("Z_BUILD")) + "/bin/zplay"; }

inline long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// zplay ARGS as a user starts it, nothing on standard input or output, no
// VPC_* variable; its pid (-1: no fork).  Standard error goes to `err` when
// given; `env` (NAME=VALUE) is set last.
inline pid_t StartZplay(const std::vector<std::string>& args, const std::string& err = "",
                        const std::vector<std::string>& env = {}) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  if (!err.empty()) dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
  unsetenv("VPC_DISPLAY");
  unsetenv("VPC_CLOCK");
  unsetenv("VPC_KEYS");
  // In the sanitizer build: the windowing libraries keep allocations until
  // the process ends, which the leak check would turn into the status.
  setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
  for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
  const std::string z = ZplayPath();
  std::vector<const char*> argv = {"zplay"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  execv(z.c_str(), const_cast<char* const*>(argv.data()));
  _exit(127);
}

// The same with --display window.
inline pid_t StartZplayWindow(const std::vector<std::string>& args, const std::string& err = "",
                              const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = {"--display", "window"};
  all.insert(all.end(), args.begin(), args.end());
  return StartZplay(all, err, env);
}

// Waits (bounded) for process `pid` to end: its status (128 + a signal), or
// -1 when it had not ended by then and was killed.
inline int WaitEnd(pid_t pid, int seconds) {
  int status = 0;
  pid_t got = 0;
  const long long until = NowMs() + seconds * 1000LL;
  while ((got = waitpid(pid, &status, WNOHANG)) == 0 && NowMs() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (got != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pictest
