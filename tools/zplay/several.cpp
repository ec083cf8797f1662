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

int PlayEach(const char* self, const std::vector<std::string>& options,
             const std::vector<std::string>& files) {
  // Ctrl+C in the terminal reaches the whole process group: the file playing
  // ends on it, and this process, like a shell, looks at how it ended.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  int result = 0;
  for (const std::string& file : files) {
    std::vector<const char*> args{self};
    for (const std::string& o : options) args.push_back(o.c_str());
    args.push_back("--");
    args.push_back(file.c_str());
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
      execv("/proc/self/exe", const_cast<char**>(args.data()));
      execvp(self, const_cast<char**>(args.data()));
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
