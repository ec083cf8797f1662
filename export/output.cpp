/*
 * Writes a file whose final name appears only once its whole content is out. Open prepares a
 * descriptor in the target's directory, Write collects bytes in a buffer that Flush drains, and
 * Commit syncs and renames. A failure stays in error_ and makes later writes refuse, so a caller
 * may check late. Abandon releases whatever is still open; Open, Commit and the destructor all go
 * through it.
 */
#include "export/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zexport {

namespace {
constexpr size_t kBuffer = 1 << 16;
}

Output::~Output() { Abandon(); }

int Output::Open(const std::string& path) {
  Abandon();
  error_ = 0;
  const size_t slash = path.rfind('/');
  // "a/b.gif" splits into "a" and "b.gif", "/b.gif" into "/" and "b.gif"; a bare "b.gif" gets "."
  // as its directory.
  dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  base_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base_.empty()) return error_ = EISDIR;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return error_ = EISDIR;
  dirfd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd_ < 0) return error_ = errno;
  // No name at all while it is written: a process that dies leaves nothing.
  fd_ = ::openat(dirfd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  unnamed_ = fd_ >= 0;
  // These errors mean O_TMPFILE itself is not supported here; any other goes straight to the error
  // exit below.
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A hidden name of our own, never an existing one (nor a link there).
    for (unsigned attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
      temp_ = "." + base_ + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
      fd_ = ::openat(dirfd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) temp_.clear();
  }
  if (fd_ < 0) {
    error_ = errno;
    ::close(dirfd_);
    dirfd_ = -1;
    return error_;
  }
  buffer_.clear();
  buffer_.reserve(kBuffer);
  return 0;
}

// Repeats after short writes and EINTR. The buffer is emptied even on failure, since error_ then
// blocks further output.
bool Output::Flush() {
  const uint8_t* p = buffer_.data();
  size_t n = buffer_.size();
  while (n > 0 && error_ == 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) error_ = errno;
    else if (w == 0) error_ = EIO;
    else {
      p += w;
      n -= size_t(w);
    }
  }
  buffer_.clear();
  return error_ == 0;
}

// The buffer is below kBuffer on entry, so room is never 0: 70000 bytes into an empty one flush
// 65536 and leave 4464.
bool Output::Write(const void* data, size_t n) {
  if (fd_ < 0 || error_ != 0) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const size_t room = kBuffer - buffer_.size();
    const size_t take = n < room ? n : room;
    buffer_.insert(buffer_.end(), p, p + take);
    p += take;
    n -= take;
    if (buffer_.size() == kBuffer && !Flush()) return false;
  }
  return true;
}

int Output::Commit() {
  if (fd_ < 0) return error_ ? error_ : EBADF;
  Flush();
  // A file system that fills up may only say so when the data goes out.
  if (error_ == 0 && ::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) error_ = errno;
  if (error_ == 0 && unnamed_) {
    // A name for the complete file, then OUT's (which may replace an older
    // OUT; linkat cannot).
    char from[64];
    // Linking through /proc with AT_SYMLINK_FOLLOW reaches the unnamed file behind the descriptor.
    std::snprintf(from, sizeof from, "/proc/self/fd/%d", fd_);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      temp_ = "." + base_ + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
      if (::linkat(AT_FDCWD, from, dirfd_, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      const int e = errno;
      temp_.clear();
      if (e != EEXIST) {
        error_ = e;
        break;
      }
    }
    // All 100 names were taken: without this, the rename below would run with an empty source
    // name.
    if (error_ == 0 && temp_.empty()) error_ = EEXIST;
  }
  // Closed before the rename, so an error reported only by close still leaves an older target in
  // place.
  if (::close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  if (error_ == 0) {
    if (::renameat(dirfd_, temp_.c_str(), dirfd_, base_.c_str()) != 0)
      error_ = errno;
    else
      temp_.clear();
  }
  const int e = error_;
  Abandon();
  error_ = e;
  return e;
}

// Safe to repeat. The temporary name is relative to dirfd_, so it is unlinked before that closes;
// error_ is left alone.
void Output::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (dirfd_ >= 0) {
    if (!temp_.empty()) ::unlinkat(dirfd_, temp_.c_str(), 0);
    ::close(dirfd_);
  }
  dirfd_ = -1;
  temp_.clear();
  buffer_.clear();
}

}  // namespace zexport
