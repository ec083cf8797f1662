// The capture frontend: every picture the stream shows (stream.cpp: taken
// when the program waits, whatever the clock, so a picture up for a
// millisecond is captured like one up for a second) goes to DIR/000001.png,
// 000002.png, ... as it is shown: 8-bit indexed, with the picture's own
// palette, so the file is exact and a third of the bytes of RGB to compress.
//
// Each picture is written under a hidden temporary name in DIR, created
// exclusively and never through a link, and renamed into place once
// complete: a link planted in DIR is replaced, not followed, and a signal
// never leaves a partial picture under a final name.  The first failure
// stops the capture and goes to the host (SetCaptureFailureHook).
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/pictures/private/frontend.h"
#include "platform/vpc/private/machine.h"

namespace vpc::dev {
namespace {

// Exactly the names a capture writes: six digits from 000001, then .png.
// Nothing else in DIR is ever removed or counted as an earlier capture: not
// 000000.png, not a date such as 20231225.png, no hidden file.
bool IsCaptureName(const char* name) {
  if (std::strlen(name) != 10 || std::strcmp(name + 6, ".png") != 0) return false;
  bool nonzero = false;
  for (int i = 0; i < 6; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    nonzero = nonzero || name[i] != '0';
  }
  return nonzero;
}

void AppendPng(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

void FlushNothing(png_structp) {}

// zlib's level 3, no row filter (what suits indexed pictures): on the
// samples, files 6-23 % larger than level 6's at 0.37-0.60 of its time,
// and 3-8 % smaller than level 1's at 1.0-1.15 of its time (bench/README.md,
// "Captures").
constexpr int kPngLevel = 3;

bool EncodePng(const StreamPicture& pic, std::vector<uint8_t>& out) {
  out.clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_set_write_fn(png, &out, &AppendPng, &FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pic.width), static_cast<png_uint_32>(pic.height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
      colours[i].red = pic.palette[i * 3];
      colours[i].green = pic.palette[i * 3 + 1];
      colours[i].blue = pic.palette[i * 3 + 2];
    }
    png_set_PLTE(png, info, colours, 256);
    png_set_compression_level(png, kPngLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < pic.height; ++y) {
      png_write_row(png, pic.pixels + size_t(y) * size_t(pic.width));
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  return ok;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

class CaptureFrontend : public Frontend {
 public:
  CaptureFrontend(std::string dir, int dirfd) : dir_(std::move(dir)), dirfd_(dirfd) {}
  ~CaptureFrontend() override { ::close(dirfd_); }

  void PictureShown(const StreamPicture& pic) override {
    if (stopped_.load()) return;
    if (!Write(pic, number_ + 1)) {
      stopped_.store(true);
      return;
    }
    ++number_;
  }

  // Also the signal path: the picture being written goes, so that nothing
  // of it is left behind.
  void Stop() override {
    stopped_.store(true);
    if (temp_live_.load()) ::unlinkat(dirfd_, temp_, 0);
  }

 private:
  bool Fail(const std::string& path, int error) {
    CaptureFailed(path, error);
    return false;
  }

  bool Write(const StreamPicture& pic, unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "%06u.png", number);
    const std::string path = dir_ + "/" + name;
    if (!EncodePng(pic, png_)) return Fail(path, ENOMEM);
    int fd = -1;
    // A name already there (left by someone else, or a planted link) is
    // never opened: the next one is tried.
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      std::snprintf(temp_, sizeof temp_, ".%s.%ld.%u", name, long(getpid()), attempt);
      temp_live_.store(true);
      fd = ::openat(dirfd_, temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        temp_live_.store(false);
        if (errno != EEXIST) return Fail(path, errno);
      }
    }
    if (fd < 0) return Fail(path, EEXIST);
    int error = 0;
    if (!WriteAll(fd, png_.data(), png_.size())) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::renameat(dirfd_, temp_, dirfd_, name) != 0) error = errno;
    if (error != 0) {
      ::unlinkat(dirfd_, temp_, 0);
      temp_live_.store(false);
      return Fail(path, error);
    }
    temp_live_.store(false);
    return true;
  }

  std::string dir_;
  int dirfd_;
  std::atomic<bool> stopped_{false};
  unsigned number_ = 0;
  std::vector<uint8_t> png_;
  // The temporary file being written, for the signal path.
  char temp_[64] = {};
  std::atomic<bool> temp_live_{false};
};

}  // namespace

// DIR is made when missing and must be a directory this process can write.
// Earlier captures in it are refused (or removed first when `replace`), and
// so is a DIR another capture is writing into, so that it never holds
// pictures of two runs.  Nothing else is ever removed: a picture a run that
// was killed left half written stays under its hidden temporary name.
std::unique_ptr<Frontend> MakeCaptureFrontend(const std::string& dir, bool replace) {
  // Messages name DIR/000001.png, not DIR//000001.png.
  std::string base = dir;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A failure to make it shows as the open's reason below, unless the
  // open itself finds nothing to say.
  const int made = ec.value();
  int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    CaptureFailed(dir, errno == ENOENT && made ? made : errno);
    return nullptr;
  }
  if (::faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    CaptureFailed(dir, errno);
    ::close(dirfd);
    return nullptr;
  }
  // One capture at a time in DIR, held until this process lets it go: two
  // at once would number their pictures over each other's.
  if (::flock(dirfd, LOCK_EX | LOCK_NB) != 0) {
    CaptureFailed(dir, errno == EWOULDBLOCK ? EBUSY : errno);
    ::close(dirfd);
    return nullptr;
  }
  std::vector<std::string> earlier;
  // Its own descriptor: closedir closes it.
  const int listed = ::dup(dirfd);
  if (DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr) {
    while (dirent* e = ::readdir(d)) {
      if (IsCaptureName(e->d_name)) earlier.push_back(e->d_name);
    }
    ::closedir(d);
  } else {
    CaptureFailed(dir, errno);
    if (listed >= 0) ::close(listed);
    ::close(dirfd);
    return nullptr;
  }
  // In number order: the first is named.
  std::sort(earlier.begin(), earlier.end());
  if (!earlier.empty() && !replace) {
    CaptureFailed(base + "/" + earlier.front(), EEXIST);
    ::close(dirfd);
    return nullptr;
  }
  for (const std::string& name : earlier) {
    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      CaptureFailed(base + "/" + name, errno);
      ::close(dirfd);
      return nullptr;
    }
  }
  return std::make_unique<CaptureFrontend>(base, dirfd);
}

}  // namespace vpc::dev

namespace vpc {

int SaveShownPicture(PictureName name, void* user, std::string& path, PictureFactors factors) {
  dev::EnsurePowerOn();
  dev::IndexedPicture pic;
  uint64_t index = 0;
  if (!dev::StreamShownIndexed(pic, index)) return ENOENT;
  int fx = 1, fy = 1;
  if (factors) factors(pic.width, pic.height, pic.pixel_x, pic.pixel_y, fx, fy);
  fx = std::clamp(fx, 1, 16);
  fy = std::clamp(fy, 1, 16);
  // Each pixel fx x fy times.
  std::vector<uint8_t> scaled;
  if (fx > 1 || fy > 1) {
    const size_t w = size_t(pic.width) * size_t(fx);
    scaled.resize(w * size_t(pic.height) * size_t(fy));
    for (int y = 0; y < pic.height; ++y) {
      uint8_t* row = &scaled[size_t(y) * size_t(fy) * w];
      const uint8_t* in = &pic.pixels[size_t(y) * size_t(pic.width)];
      for (int x = 0; x < pic.width; ++x) std::memset(row + size_t(x) * size_t(fx), in[x], size_t(fx));
      for (int k = 1; k < fy; ++k) std::memcpy(row + size_t(k) * w, row, w);
    }
  }
  StreamPicture view;
  view.width = pic.width * fx;
  view.height = pic.height * fy;
  view.pixels = scaled.empty() ? pic.pixels.data() : scaled.data();
  view.palette = pic.palette;
  std::vector<uint8_t> png;
  if (!dev::EncodePng(view, png)) return ENOMEM;
  int fd = -1;
  for (int attempt = 1; fd < 0 && attempt < 100; ++attempt) {
    path = name(index, attempt, user);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int error = 0;
  if (!dev::WriteAll(fd, png.data(), png.size())) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(path.c_str());  // no picture half written stays
  return error;
}

}  // namespace vpc
