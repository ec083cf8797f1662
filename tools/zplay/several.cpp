// Several files, each in a zplay process of its own: the library holds one
// file at a time and a playback ends in its own way (q, a pass count, a
// failure), so a fresh process per file keeps each run as the single-file
// one is.
#include "tools/zplay/several.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace zplay {

int PlayEach(int argc, char** argv, const std::vector<int>& fileArgs) {
  // Ctrl+C in the terminal reaches the whole process group: the file playing
  // ends on it, and this process, like a shell, looks at how it ended.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  int result = 0;
  for (int file : fileArgs) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
      bool otherFile = false;
      for (int f : fileArgs) otherFile = otherFile || (f == i && f != file);
      if (!otherFile) args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      std::fprintf(stderr, "zplay: cannot start the next file: %s\n", std::strerror(errno));
      result = result ? result : 71;
      break;
    }
    if (pid == 0) {
      sigaction(SIGINT, &oldInt, nullptr);
      sigaction(SIGQUIT, &oldQuit, nullptr);
      execv("/proc/self/exe", args.data());
      execvp(argv[0], args.data());
      std::fprintf(stderr, "zplay: cannot start the next file: %s\n", std::strerror(errno));
      _exit(70);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool interrupted = (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
                             (WIFEXITED(status) && WEXITSTATUS(status) == 130);
    if (interrupted) {
      result = 130;
      break;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code != 0 && result == 0) result = code;
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
}

}  // namespace zplay
