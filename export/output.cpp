#include "export/output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zexport {

namespace {

constexpr size_t kBuffer = 1 << 16;

// The name through which an unnamed file is given one: /proc's link to the
// descriptor.
void ProcName(int fd, char (&name)[64]) { std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd); }

// Whether the unnamed file can be given a name when it is complete: only
// through /proc, which a container or a chroot may not have.  Asked before
// anything is written, so that the hidden name is chosen in time.
bool CanBeNamed(int fd) {
  char name[64];
  ProcName(fd, name);
  struct stat through, direct;
  return ::stat(name, &through) == 0 && ::fstat(fd, &direct) == 0 && through.st_dev == direct.st_dev &&
         through.st_ino == direct.st_ino;
}

}  // namespace

// A hidden name beside OUT, never longer than a name may be: OUT's name is
// cut to leave room for the dot and the process and attempt numbers.
std::string Output::Hidden(unsigned attempt) const {
  char tail[32];
  const int n = std::snprintf(tail, sizeof tail, ".%ld.%u", long(::getpid()), attempt);
  std::string name(1, '.');
  name.append(base_, 0, NAME_MAX - 1 - size_t(n));
  name.append(tail, size_t(n));
  return name;
}

Output::~Output() { Abandon(); }

int Output::Open(const std::string& path) {
  Abandon();
  error_ = 0;
  const size_t slash = path.rfind('/');
  dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  base_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base_.empty()) return error_ = EISDIR;
  // Known now rather than at the rename, after the whole encode.
  if (base_.size() > NAME_MAX) return error_ = ENAMETOOLONG;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return error_ = EISDIR;
  dirfd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd_ < 0) return error_ = errno;
  // No name at all while it is written: a process that dies leaves nothing.
  fd_ = ::openat(dirfd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  bool hide = fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  if (fd_ >= 0 && !CanBeNamed(fd_)) {
    ::close(fd_);
    fd_ = -1;
    hide = true;
  }
  unnamed_ = fd_ >= 0;
  if (hide) {
    // A hidden name of our own, never an existing one (nor a link there).
    for (unsigned attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
      temp_ = Hidden(attempt);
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

bool Output::Flush() {
  const uint8_t* p = buffer_.data();
  size_t n = buffer_.size();
  while (n > 0 && error_ == 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0)
      error_ = errno;
    else if (w == 0)
      error_ = EIO;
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
    ProcName(fd_, from);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      temp_ = Hidden(attempt);
      if (::linkat(AT_FDCWD, from, dirfd_, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      const int e = errno;
      temp_.clear();
      if (e != EEXIST) {
        error_ = e;
        break;
      }
    }
    if (error_ == 0 && temp_.empty()) error_ = EEXIST;
  }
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
