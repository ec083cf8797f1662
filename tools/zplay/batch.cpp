/*
 * Runs a batch of exports one after the other, each in a child process, and sums them up in one
 * status and one closing line. ExportEach gets each target path from ExportName, forks, runs this
 * same program on the one file and waits for it before it starts the next. Failures gather by name
 * and the highest status is returned, but an interrupted child ends the loop with 130.
 */
#include "tools/zplay/batch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>

namespace zplay {

std::string ExportName(const std::string& dir, const std::string& file, const std::string& format) {
  std::string name = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // A dot at the start is no extension: "b.c.fli" becomes "b.c", while ".fli" stays whole. `dir`
  // is joined as it stands, so it must end in a slash.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return dir + name + "." + format;
}

int ExportEach(const char* self, const std::vector<std::string>& options,
               const std::vector<std::string>& files, const std::string& dir, const std::string& format) {
  // Ctrl+C reaches the whole process group: the export under way ends on
  // it (leaving nothing), and this process stops there.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  int worst = 0;
  std::vector<std::string> failed;
  std::map<std::string, std::string> taken;  // OUT: the file it is for
  size_t done = 0;
  for (const std::string& in : files) {
    const std::string out = ExportName(dir, in, format);
    ++done;
    if (const auto it = taken.find(out); it != taken.end()) {
      // Two files of one name: the second would replace the first's.
      std::fprintf(stderr, "zplay: %s: not exported: %s is %s's\n", in.c_str(), out.c_str(),
                   it->second.c_str());
      failed.push_back(in);
      worst = std::max(worst, 73);
      continue;
    }
    // Claimed before the export runs, so a later file of the same name is turned away even if this
    // one fails.
    taken[out] = in;
    std::vector<const char*> args{self};
    for (const std::string& o : options) args.push_back(o.c_str());
    args.push_back("--export");
    args.push_back(out.c_str());
    args.push_back("--");
    args.push_back(in.c_str());
    args.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      std::fprintf(stderr, "zplay: cannot start the next file: %s\n", std::strerror(errno));
      worst = std::max(worst, 71);
      failed.push_back(in);
      break;
    }
    if (pid == 0) {
      // Ignored signals stay ignored across exec; without this the child could not be stopped by
      // Ctrl+C.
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
    if ((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
        (WIFEXITED(status) && WEXITSTATUS(status) == 130)) {
      worst = 130;
      failed.push_back(in);
      break;
    }
    // A child killed by signal 9 counts as 137, as in a shell.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code != 0) {
      failed.push_back(in + " (" + std::to_string(code) + ")");
      worst = std::max(worst, code);
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  // Files not reached after a break are in neither count: stopped in the third of five, this is 3
  // - 1 = 2.
  const size_t written = done - failed.size();
  if (failed.empty()) {
    std::printf("zplay: %zu file%s exported to %s\n", written, written == 1 ? "" : "s", dir.c_str());
  } else {
    std::string names;
    for (const std::string& f : failed) names += (names.empty() ? "" : ", ") + f;
    std::fflush(stdout);
    std::fprintf(stderr, "zplay: %zu of %zu file%s exported to %s; not exported: %s\n", written, files.size(),
                 files.size() == 1 ? "" : "s", dir.c_str(), names.c_str());
  }
  return worst;
}

}  // namespace zplay
