#include "tools/zplay/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/flicfile.h"
#include "library/zindelo.h"
#include "platform/rtl/reader.h"

namespace zplay {

namespace {

// Statuses of zplay's own for standard input (the sysexits values).
constexpr int kDataStatus = 65;     // EX_DATAERR: standard input longer than any FLIC file
constexpr int kNoInputStatus = 66;  // EX_NOINPUT: standard input cannot be the file
constexpr int kCaptureStatus = 73;  // EX_CANTCREAT: the spool could not be written

bool Fail(const std::string& message, int status, int& statusOut) {
  std::fprintf(stderr, "zplay: %s\n", message.c_str());
  statusOut = status;
  return false;
}

// The most the engine reads of a file: its 128-byte header, then 65535
// frames of a 16-byte header and at most 65520 bytes each (a frame length
// below 16 wraps to 65520 bytes or more, and the heap's largest block is
// 65520 bytes).
constexpr uint64_t kLongestFlic =
    Brenmoor::kFliHeadSize + uint64_t(65535) * (Brenmoor::FrameHeadSize + Brenmoor::MaxSize);

bool FlicMagic(const unsigned char* head) {
  const uint16_t magic = rtl::Le16(head + 4);
  return magic == Brenmoor::kFliMagic || magic == Brenmoor::kFlcMagic;
}

// kFailed: standard input could not be read; kCannotWrite: the temporary
// file could not be made or written (errno says why).
enum class SpoolResult { kDone, kTooLong, kFailed, kCannotWrite };

// Standard input that cannot be read again from its start (a pipe) goes into
// a temporary file of no name first (TMPDIR, else /tmp), and only as far as
// the engine could read: a stream past the longest FLIC file is refused
// before any byte past that is written, and one whose header is no FLIC's
// ends at the header, where the engine refuses it.  Blocks of zeros are
// left as holes, so even a stream of them fills no disk.
SpoolResult Spool(int from, int& out) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = dir + "/zplay-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return SpoolResult::kCannotWrite;
    unlink(name.c_str());
  }
  auto failed = [&](SpoolResult r) {
    const int e = errno;
    close(fd);
    errno = e;
    return r;
  };
  std::vector<unsigned char> block(65536), none(block.size());
  unsigned char* buf = block.data();
  const unsigned char* zeros = none.data();
  unsigned char head[128];
  uint64_t total = 0;
  for (;;) {
    ssize_t n = read(from, buf, block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(SpoolResult::kFailed);
    if (n == 0) break;
    if (total + uint64_t(n) > kLongestFlic) return failed(SpoolResult::kTooLong);
    if (total < sizeof head) std::memcpy(head + total, buf, std::min(sizeof head - size_t(total), size_t(n)));
    if (std::memcmp(buf, zeros, size_t(n)) == 0) {
      if (lseek(fd, n, SEEK_CUR) < 0) return failed(SpoolResult::kCannotWrite);
    } else {
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(fd, buf + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) errno = ENOSPC;
        if (w <= 0) return failed(SpoolResult::kCannotWrite);
        done += w;
      }
    }
    total += uint64_t(n);
    if (total >= sizeof head && !FlicMagic(head)) break;
  }
  // The holes at the end count too.
  if (ftruncate(fd, off_t(total)) != 0) return failed(SpoolResult::kCannotWrite);
  out = fd;
  return SpoolResult::kDone;
}

}  // namespace

bool OpenInput(const std::string& file, Input& in, int& status) {
  const std::string shown = Quoted(file);
  if (file == "-") {
    in.fromStdin = true;
    // Checked before anything is opened: a closed standard input's number
    // would go to the next file opened.
    if (fcntl(STDIN_FILENO, F_GETFD) < 0 && errno == EBADF)
      return Fail("standard input is closed (give FILE, or pipe one in)", kNoInputStatus, status);
    if (isatty(STDIN_FILENO))
      return Fail("standard input is a terminal, not a FLIC file (give FILE, or pipe one in)", kNoInputStatus,
                  status);
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && lseek(STDIN_FILENO, 0, SEEK_SET) == 0) {
      in.fd = STDIN_FILENO;
    } else {
      switch (Spool(STDIN_FILENO, in.fd)) {
        case SpoolResult::kDone:
          break;
        case SpoolResult::kTooLong:
          return Fail("standard input is longer than any FLIC file this player reads", kDataStatus, status);
        case SpoolResult::kFailed:
          return Fail("standard input: " + std::string(std::strerror(errno)), kNoInputStatus, status);
        case SpoolResult::kCannotWrite: {
          const char* tmp = std::getenv("TMPDIR");
          const std::string where = tmp && *tmp ? "TMPDIR=" + Quoted(tmp) : "/tmp (TMPDIR is not set)";
          return Fail(
              "cannot keep standard input in a temporary file in " + where + ": " + std::strerror(errno),
              kCaptureStatus, status);
        }
      }
    }
  } else {
    do {
      in.fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (in.fd < 0 && errno == EINTR);
    // The library's code for a file it cannot open, with the system's reason.
    if (in.fd < 0) return Fail(shown + ": " + std::strerror(errno), ZINDELO_FILE_NOT_FOUND, status);
    struct stat st;
    if (fstat(in.fd, &st) == 0 && S_ISDIR(st.st_mode))
      return Fail(shown + ": " + std::strerror(EISDIR), ZINDELO_FILE_NOT_FOUND, status);
  }
  in.libName = "/proc/self/fd/" + std::to_string(in.fd);
  if (access(in.libName.c_str(), R_OK) != 0) {
    // No /proc: the name itself, when it fits.
    if (in.fromStdin || file.size() > 255)
      return Fail(shown + ": cannot be named to the player library (no /proc/self/fd)",
                  ZINDELO_FILE_NOT_FOUND, status);
    in.libName = file;
  }
  return true;
}

void CloseInput(Input& in) {
  if (in.fd >= 0 && in.fd != STDIN_FILENO) close(in.fd);
  in.fd = -1;
}

std::string Quoted(const std::string& name, bool always) {
  bool control = false;
  for (unsigned char c : name) control = control || c < 0x20 || c == 0x7F;
  if (!control && !always) return name;
  std::string q = "'";
  for (unsigned char c : name) {
    switch (c) {
      case '\n':
        q += "\\n";
        break;
      case '\t':
        q += "\\t";
        break;
      case '\r':
        q += "\\r";
        break;
      case '\\':
        q += control ? "\\\\" : "\\";
        break;
      case '\'':
        q += control ? "\\'" : "'";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02X", c);
          q += b;
        } else {
          q += char(c);
        }
    }
  }
  return q + "'";
}

}  // namespace zplay
