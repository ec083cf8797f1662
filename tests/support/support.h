// What the tests share: strings as the engine and the library take them, and
// the settings the test set-up hands every test program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tsupport {

// A length-prefixed string: one length byte, then the characters (cut at
// 255, the most a length byte says).
std::vector<uint8_t> PStr(const std::string& s);
// The same into a caller's 256-byte buffer.
void PStr(const std::string& s, uint8_t out[256]);

// An environment setting (Z_BUILD, Z_SAMPLES, Z_SOURCE, ...), or `fallback`
// when it is not set.
std::string Env(const char* name, const std::string& fallback = "");

// The bytes of a file, "" when it cannot be read.
std::string Slurp(const std::string& path);

// An empty directory of this process's own, TMP/PREFIX_PID_NAME under the
// system's temporary directory (emptied first when it is there already).
std::filesystem::path FreshDir(const std::string& prefix, const std::string& name);

// The names in a directory, sorted.
std::vector<std::string> Listing(const std::filesystem::path& dir);

// Standard output of `cmd` run by the shell.  `status`, when given: its
// exit status, 128 + the signal that ended it, or -1 when it could not run.
std::string Shell(const std::string& cmd, int* status = nullptr);

// The user a directory's permissions apply to: this process's, or nobody's
// when it runs as root (root ignores them).  False as root with no 'nobody'.
bool PermissionsUser(uid_t& uid, gid_t& gid);

// Waits (bounded by about `ms`, looking every `step_ms`) for `done`, which
// another thread or process brings about.  The answer is that of the look
// that ended the wait: a condition can hold and then stop holding.
template <typename F>
bool Within(int ms, F done, int step_ms = 5) {
  for (int i = 0; i < ms / step_ms; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  return done();
}

}  // namespace tsupport
