// scripts/play.sh as a new user meets it: a fresh copy of the tree (the files
// a clone holds, nothing built), the script typed at a shell's prompt in tmux,
// the animation in the terminal, q; then the README's next command, as
// written.  Both must give the prompt back at once with nothing typed on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

using tsupport::Env;
using tsupport::Shell;
using tsupport::Slurp;

std::string Chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Tmux {
  std::string socket;
  std::string Run(const std::string& args) {
    return Shell("tmux -L " + socket + " " + args + " 2>/dev/null");
  }
  // The line the cursor stands on, and whether the picture's alternate
  // screen is up.
  std::string CursorLine() {
    const std::string y = Chomp(Run("display-message -p '#{cursor_y}'"));
    if (y.empty()) return "";
    return Chomp(Run("capture-pane -p -S " + y + " -E " + y));
  }
  bool Alternate() { return Chomp(Run("display-message -p '#{alternate_on}'")) == "1"; }
  ~Tmux() { Run("kill-server"); }
};

long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WaitFor(const std::function<bool()>& cond, int seconds, int stepMs = 50) {
  const long long end = SteadyMs() + seconds * 1000LL;
  while (SteadyMs() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return cond();
}

constexpr char kPrompt[] = "new-user$";

// Types `command` at the prompt, waits for the picture, presses q, and
// returns how long the prompt took to come back, empty (-1 if it did not).
long long PlayAndQuit(Tmux& t, const std::string& command, int startSeconds, std::string& pane) {
  t.Run("send-keys -l '" + command + "'");
  t.Run("send-keys Enter");
  if (!WaitFor([&] { return t.Alternate(); }, startSeconds)) {
    pane = t.Run("capture-pane -p -S -40");
    return -1;
  }
  // The animation runs a moment, as a user watches it.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const long long sent = SteadyMs();
  t.Run("send-keys q");
  long long back = -1;
  WaitFor(
      [&] {
        if (t.Alternate() || t.CursorLine() != std::string(kPrompt)) return false;
        back = SteadyMs() - sent;
        return true;
      },
      10, 1);
  pane = t.Run("capture-pane -p -S -40");
  return back;
}

TEST(PlayScript, FreshCopyPlaysWithZplayAndQGivesAnEmptyPromptAtOnce) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string src = Env("Z_SOURCE");
  ASSERT_FALSE(src.empty());
  int st = 0;
  Shell("git -C '" + src + "' rev-parse --is-inside-work-tree >/dev/null 2>&1", &st);
  if (st != 0) GTEST_SKIP() << src << " is not a git work tree: nothing says which files a clone holds";
  const fs::path dir = fs::temp_directory_path() / ("zplay_firstrun_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "tree");
  // The files git keeps (committed or not, but not ignored): what a clone of
  // this tree gives, with no build directory.
  Shell("cd '" + src + "' && git ls-files -z -co --exclude-standard | xargs -0 cp --parents -t '" +
            (dir / "tree").string() + "'",
        &st);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(fs::exists(dir / "tree" / "scripts" / "play.sh"));
  ASSERT_FALSE(fs::exists(dir / "tree" / "build"));

  Tmux t{"zplay_firstrun_" + std::to_string(getpid())};
  // A plain interactive shell with nothing but its prompt; no display
  // server, so the picture goes to the terminal; none of the test's machine
  // settings.
  const std::string shell =
      "cd '" + (dir / "tree").string() +
      "' && exec env -u DISPLAY -u WAYLAND_DISPLAY -u VPC_DISPLAY -u VPC_CLOCK -u VPC_KEYS "
      "-u VPC_MEMORY -u Z_BUILD PS1='" +
      kPrompt + " ' bash --norc --noprofile -i";
  ASSERT_EQ(Chomp(t.Run("-f /dev/null new-session -d -x 100 -y 40 \"" + shell + "\" && echo ok")), "ok");
  ASSERT_TRUE(WaitFor([&] { return t.CursorLine() == kPrompt; }, 30)) << t.Run("capture-pane -p");

  std::string pane;
  const long long first = PlayAndQuit(t, "scripts/play.sh", 600, pane);
  ASSERT_GE(first, 0) << "no picture, or no empty prompt after q:\n" << pane;
  std::printf("[ measured ] scripts/play.sh: q to an empty prompt in %lld ms (polled every ~1 ms)\n", first);
  // Nothing arrives later either: the key went to zplay, not to the shell.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(t.CursorLine(), kPrompt) << t.Run("capture-pane -p");
  EXPECT_TRUE(fs::exists(dir / "tree" / "build" / "bin" / "zplay"));
  EXPECT_FALSE(fs::exists(dir / "tree" / "build" / "tests" / "test_zplay")) << "play.sh built the tests too";
  EXPECT_FALSE(fs::exists(dir / "tree" / "build" / "bin" / "vornhall")) << "play.sh built the test program";

  // The README's next command, as written there.
  const std::string readme = Slurp(src + "/README.md");
  const std::string next = "build/bin/zplay build/share/crusher.flc";
  EXPECT_NE(readme.find("    " + next + "\n"), std::string::npos) << "the README no longer gives " << next;
  const long long second = PlayAndQuit(t, next, 60, pane);
  ASSERT_GE(second, 0) << "no picture, or no empty prompt after q:\n" << pane;
  std::printf("[ measured ] %s: q to an empty prompt in %lld ms\n", next.c_str(), second);
  t.Run("send-keys -l 'echo \"status=$?\"'");
  t.Run("send-keys Enter");
  EXPECT_TRUE(WaitFor([&] { return t.Run("capture-pane -p").find("\nstatus=0\n") != std::string::npos; }, 10))
      << t.Run("capture-pane -p");
  // What a user feels as "at once", with room for a loaded machine.
  EXPECT_LT(first, 200 * 3);
  EXPECT_LT(second, 200 * 3);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
