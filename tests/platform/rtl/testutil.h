// Helpers of the run time tests: a log file that exit procedures of a child
// process append to and the parent reads back afterwards.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace rtltest {

// Death tests re-run the test in a fresh process, so each child starts with
// an untouched exit chain.
inline void UseFreshChildren() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

// One path per test, the same in the parent and its child (passed down the
// environment).
inline const std::string& LogPath() {
  static std::string path = [] {
    const char* p = std::getenv("RTL_TEST_LOG");
    if (!p) {
      std::string s = "/tmp/rtl_test_log_" + std::to_string(::getpid());
      ::setenv("RTL_TEST_LOG", s.c_str(), 1);
      p = std::getenv("RTL_TEST_LOG");
    }
    return std::string(p);
  }();
  return path;
}

inline void ClearLog() { ::unlink(LogPath().c_str()); }

// Safe in exit procedures and signal hooks: plain write(2).
inline void AppendLog(const char* s) {
  int fd = ::open(LogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  size_t n = 0;
  while (s[n]) ++n;
  [[maybe_unused]] ssize_t w = ::write(fd, s, n);
  ::close(fd);
}

inline std::string ReadLog() {
  std::ifstream in(LogPath(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A scratch directory of the test, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/rtl_test_XXXXXX";
    char* d = ::mkdtemp(tmpl);
    path = d ? d : "";
  }
  ~TempDir() {
    if (!path.empty()) {
      std::string cmd = "rm -rf '" + path + "'";
      [[maybe_unused]] int r = std::system(cmd.c_str());
    }
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = path + "/" + name;
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    return p;
  }
};

}  // namespace rtltest
