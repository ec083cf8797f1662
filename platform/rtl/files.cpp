// The file layer: untyped files of one-byte records with a pending error
// that the caller consumes through IOResult.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rtl/system.h"

namespace rtl {

namespace {

int InOutRes = 0;

// The first error stays until it is asked for.
void SetError(int code) {
  if (InOutRes == 0) InOutRes = code;
}

// The classic codes for the failures a caller may want to tell apart.
int OpenErrorCode(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;
    default:
      return err != 0 ? err : 2;
  }
}

constexpr int kReadError = 100;
constexpr int kFileNotOpen = 103;

}  // namespace

void Assign(File& f, const std::string& name) { f.name = name; }

void Reset(File& f) {
  if (f.fd >= 0) {
    ::close(f.fd);
    f.fd = -1;
  }
  // An empty name would be standard input, and a name with a NUL in it would
  // open a shorter name than given: neither is the file the caller named.
  if (f.name.empty() || f.name.find('\0') != std::string::npos) {
    SetError(2);
    return;
  }
  // Reading needs no write access: a read-only file, or one on read-only
  // media, must open.
  int fd;
  do {
    fd = ::open(f.name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetError(OpenErrorCode(errno));
    return;
  }
  // A directory opens read-only on this system but is no file to read.
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetError(5);
    return;
  }
  f.fd = fd;
}

void BlockRead(File& f, void* buffer, uint32_t count, uint32_t* result) {
  uint32_t done = 0;
  if (f.fd < 0) {
    if (result) *result = 0;
    SetError(kFileNotOpen);
    return;
  }
  auto* p = static_cast<char*>(buffer);
  bool failed = false;
  while (done < count) {
    ssize_t r = ::read(f.fd, p + done, count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (r == 0) break;  // end of file
    done += uint32_t(r);
  }
  if (result) *result = done;
  if (failed || done < count) SetError(kReadError);
}

void Close(File& f) {
  if (f.fd < 0) {
    SetError(kFileNotOpen);
    return;
  }
  // No retry on EINTR: the descriptor is gone either way.
  int r = ::close(f.fd);
  int err = errno;
  f.fd = -1;
  if (r != 0 && err != EINTR) SetError(err);
}

int IOResult() {
  int r = InOutRes;
  InOutRes = 0;
  return r;
}

}  // namespace rtl
