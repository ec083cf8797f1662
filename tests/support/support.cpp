/*
 * Stateless helpers for the tests, built on the standard library and POSIX calls.
 */
#include "tests/support/support.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tsupport {

void PStr(const std::string& s, uint8_t out[256]) {
  // A 300-character string is cut to 255 with out[0] = 255; "abc" writes four bytes and leaves the
  // rest of `out` untouched.
  const size_t n = s.size() < 255 ? s.size() : 255;
  out[0] = uint8_t(n);
  std::memcpy(out + 1, s.data(), n);
}

std::vector<uint8_t> PStr(const std::string& s) {
  uint8_t buf[256];
  PStr(s, buf);
  // Only the filled part is copied, since the tail of `buf` is uninitialised.
  return std::vector<uint8_t>(buf, buf + 1 + buf[0]);
}

std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable set to nothing gives "", not `fallback`.
  return v ? v : fallback;
}

std::filesystem::path FreshDir(const std::string& prefix, const std::string& name) {
  const std::filesystem::path d =
      std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(getpid()) + "_" + name);
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so sorting lets callers compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Shell(const std::string& cmd, int* status) {
  std::string out;
  // Stays -1 if popen or pclose fails.
  if (status) *status = -1;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  // Reads to end of file before pclose, so the command cannot block on a full pipe.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int st = pclose(p);
  // Exit 3 gives 3; death by signal 9 gives 137.
  if (status && st != -1) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return out;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PermissionsUser(uid_t& uid, gid_t& gid) {
  uid = geteuid();
  gid = getegid();
  if (uid != 0) return true;
  const passwd* pw = getpwnam("nobody");
  // On this failure `uid` and `gid` still hold root's effective ids.
  if (!pw) return false;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

}  // namespace tsupport
