// zplay --thumbnail IN OUT SIZE: one pass of IN on the simulated clock with
// nothing shown, one picture per frame; the first picture in more than one
// colour (a file's first frames are often a blank screen and a palette) is
// scaled to SIZE on its long side, nearest pixel, so that every colour of the
// thumbnail is one of the picture's own, and written to OUT as a PNG through
// a temporary file beside it, renamed into place: a reader never sees half a
// file.  A file that takes too long is given up with nothing written.
#include "tools/zplay/thumbnail.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/flicfile.h"
#include "library/zindelo.h"
#include "library/zindelo_host.h"

namespace zplay {

namespace {

// zplay's statuses (see its --help).
constexpr int kUsageStatus = 64;
constexpr int kNoPictureStatus = 65;
constexpr int kLibraryStatus = 70;
constexpr int kMachineStatus = 71;
constexpr int kCantCreateStatus = 73;
constexpr int kGaveUpStatus = 75;  // EX_TEMPFAIL

// What the alarm's handler may look at: the temporary file while OUT is
// being written, and whether OUT is complete.
char tempPath[4096];
volatile sig_atomic_t writing = 0;
volatile sig_atomic_t written = 0;

void OnAlarm(int) {
  if (written) _exit(0);  // OUT is there; the rest of the pass is not needed
  if (writing) unlink(tempPath);
  static const char kMsg[] = "zplay: --thumbnail: the file took too long; no thumbnail written\n";
  ssize_t n = write(STDERR_FILENO, kMsg, sizeof kMsg - 1);
  (void)n;
  _exit(kGaveUpStatus);
}

struct Run {
  uint32_t size = 0;
  std::string out;
  Still first;        // the first picture of all, if none has two colours
  bool done = false;  // OUT written
  int error = 0;      // errno of a failed write
};

bool TwoColours(const zindelo_picture& p) {
  const size_t n = size_t(p.width) * p.height;
  if (n == 0) return false;
  const uint8_t* c0 = p.palette + 3 * p.pixels[0];
  for (size_t i = 1; i < n; ++i) {
    const uint8_t* c = p.palette + 3 * p.pixels[i];
    if (c[0] != c0[0] || c[1] != c0[1] || c[2] != c0[2]) return true;
  }
  return false;
}

Still Keep(const zindelo_picture& p) {
  Still s;
  s.width = p.width;
  s.height = p.height;
  s.pixels.assign(p.pixels, p.pixels + size_t(p.width) * p.height);
  s.palette.assign(p.palette, p.palette + 768);
  s.pixelX = p.pixel_x;
  s.pixelY = p.pixel_y;
  return s;
}

// An 8-bit palette PNG of `s` at w x h.  0, or an errno value.
int WritePng(FILE* f, const Still& s, uint32_t w, uint32_t h) {
  const std::vector<uint8_t> pixels = ScaleNearest(s, w, h);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return ENOMEM;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return EIO;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color pal[256];
  for (int i = 0; i < 256; ++i) pal[i] = {s.palette[3 * i], s.palette[3 * i + 1], s.palette[3 * i + 2]};
  png_set_PLTE(png, info, pal, 256);
  // A thumbnail is made once and read at once: speed over the last bytes.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, pixels.data() + size_t(y) * w);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 0;
}

// OUT through a temporary file beside it.  0, or an errno value.
int WriteAtomically(const std::string& out, const Still& s, uint32_t size) {
  uint32_t w = 0, h = 0;
  ThumbnailSize(s, size, w, h);
  const size_t slash = out.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : out.substr(0, slash + 1);
  const std::string temp = dir + (slash == std::string::npos ? "/" : "") + ".zplay-thumbnail-XXXXXX";
  if (temp.size() >= sizeof tempPath) return ENAMETOOLONG;
  std::memcpy(tempPath, temp.c_str(), temp.size() + 1);
  int fd = mkstemp(tempPath);
  if (fd < 0) return errno;
  writing = 1;
  fchmod(fd, 0644);
  FILE* f = fdopen(fd, "wb");
  int error = f ? WritePng(f, s, w, h) : errno;
  if (f && std::fclose(f) != 0 && error == 0) error = errno;
  if (!f) close(fd);
  if (error == 0 && rename(tempPath, out.c_str()) != 0) error = errno;
  if (error == 0) {
    written = 1;
  } else {
    unlink(tempPath);
  }
  writing = 0;
  return error;
}

void OnPicture(const zindelo_picture* p, void* user) {
  Run& run = *static_cast<Run*>(user);
  if (run.done || run.error) return;
  if (TwoColours(*p)) {
    run.error = WriteAtomically(run.out, Keep(*p), run.size);
    run.done = run.error == 0;
  } else if (run.first.pixels.empty()) {
    run.first = Keep(*p);
  }
}

bool ParseSize(const char* text, uint32_t& out) {
  uint64_t v = 0;
  if (!*text) return false;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9' || v > kThumbnailMaxSize) return false;
    v = v * 10 + uint64_t(*c - '0');
  }
  if (v < 1 || v > kThumbnailMaxSize) return false;
  out = uint32_t(v);
  return true;
}

template <typename F>
bool BindName(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  return slot != nullptr;
}

}  // namespace

void ThumbnailSize(const Still& s, uint32_t size, uint32_t& w, uint32_t& h) {
  // The shown shape, as a width:height ratio.
  uint64_t sw = s.width, sh = s.height;
  if (s.pixelX && s.pixelY) {
    sw *= s.pixelX;
    sh *= s.pixelY;
  } else if (Brenmoor::SystemSize(s.width, s.height)) {
    sw = 4, sh = 3;
  }
  if (sw == 0 || sh == 0) sw = sh = 1;
  if (sw >= sh) {
    w = size;
    h = uint32_t((uint64_t(size) * sh * 2 + sw) / (2 * sw));
  } else {
    h = size;
    w = uint32_t((uint64_t(size) * sw * 2 + sh) / (2 * sh));
  }
  if (w < 1) w = 1;
  if (h < 1) h = 1;
}

std::vector<uint8_t> ScaleNearest(const Still& s, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    // The source pixel under the target pixel's centre.
    const uint32_t sy = uint32_t((uint64_t(2 * y + 1) * s.height) / (2 * uint64_t(h)));
    const uint8_t* row = s.pixels.data() + size_t(sy) * s.width;
    for (uint32_t x = 0; x < w; ++x)
      out[size_t(y) * w + x] = row[(uint64_t(2 * x + 1) * s.width) / (2 * uint64_t(w))];
  }
  return out;
}

int Thumbnail(void* lib, const std::string& loadError, int argc, char** argv) {
  uint32_t size = 0;
  if (argc != 3 || !ParseSize(argv[2], size)) {
    std::fprintf(stderr, "zplay: --thumbnail wants IN OUT SIZE, SIZE 1..%u (try 'zplay --help')\n",
                 kThumbnailMaxSize);
    return kUsageStatus;
  }
  const std::string in = argv[0];
  Run run;
  run.size = size;
  run.out = argv[1];
  if (!lib) {
    std::fprintf(stderr, "zplay: cannot load the player library: %s\n", loadError.c_str());
    return kLibraryStatus;
  }
  int (*defaults)(zindelo_settings*) = nullptr;
  int (*configure)(const zindelo_settings*) = nullptr;
  int (*playFile)(zindelo_playback*, zindelo_playback_result*) = nullptr;
  void (*errorStr)(uint8_t, uint8_t*) = nullptr;
  const char* (*failure)() = nullptr;
  if (!BindName(lib, "zindelo_default_settings", defaults) ||
      !BindName(lib, "zindelo_configure", configure) || !BindName(lib, "zindelo_play", playFile) ||
      !BindName(lib, "FLICERRORSTR", errorStr) || !BindName(lib, "zindelo_failure", failure)) {
    std::fprintf(stderr, "zplay: the player library lacks what --thumbnail uses\n");
    return kLibraryStatus;
  }
  // Files the system refuses but the library can show (other sizes, a
  // cut-off file) have a thumbnail too, in their own size and shape.
  int (*showAny)(int) = nullptr;
  if (BindName(lib, "zindelo_show_any", showAny)) showAny(1);

  int fd;
  do fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    fd = -1;
    errno = EISDIR;
  }
  if (fd < 0) {
    std::fprintf(stderr, "zplay: %s: %s\n", in.c_str(), std::strerror(errno));
    return ZINDELO_FILE_NOT_FOUND;
  }
  // The library takes a name of at most 255 bytes: the file by its number.
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (access(name.c_str(), R_OK) != 0) name = in;
  if (name.size() > 255) {
    std::fprintf(stderr, "zplay: %s: the name is too long for the player library\n", in.c_str());
    return ZINDELO_FILE_NOT_FOUND;
  }

  zindelo_settings settings;
  defaults(&settings);
  settings.display = ZINDELO_DISPLAY_PICTURES;
  settings.clock = ZINDELO_CLOCK_SIMULATED;
  settings.keys = ZINDELO_KEYS_NONE;
  if (configure(&settings) != 0) {
    std::fprintf(stderr, "zplay: the player's machine cannot be set up: %s\n", failure());
    return kMachineStatus;
  }
  std::signal(SIGALRM, OnAlarm);
  alarm(kThumbnailSeconds);

  // One pass, one picture per frame after all its chunks (a frame's
  // palette and its picture come together), at the shortest delay: every
  // wait is kept and none is simulated at length.
  zindelo_playback p{};
  p.size = sizeof p;
  p.file = name.c_str();
  p.speed = 1;
  p.timing = ZINDELO_TIMING_FRAMES;
  p.player_keys = ZINDELO_PLAYER_KEYS_OFF;
  p.passes = 1;
  p.on_picture_shown = &OnPicture;
  p.user = &run;
  zindelo_playback_result played{};
  const int rc = playFile(&p, &played);
  std::string why;
  if (rc != 0) why = failure();
  if (rc >= 1 && rc <= 8 && why.empty()) {
    uint8_t buf[256] = {};
    errorStr(uint8_t(rc), buf);
    why.assign(reinterpret_cast<const char*>(buf + 1), buf[0]);
  }
  close(fd);
  // A file of one colour throughout: its first picture.
  if (!run.done && !run.error && !run.first.pixels.empty()) {
    run.error = WriteAtomically(run.out, run.first, run.size);
    run.done = run.error == 0;
  }
  alarm(0);
  if (run.error) {
    std::fprintf(stderr, "zplay: %s: %s\n", run.out.c_str(), std::strerror(run.error));
    return kCantCreateStatus;
  }
  // A picture written before playback failed later on stands: it is the
  // file's own first picture.
  if (run.done) return 0;
  if (rc != 0) {
    std::fprintf(stderr, "zplay: %s: %s\n", in.c_str(), why.c_str());
    return rc >= 1 && rc <= 8 ? rc : kLibraryStatus;
  }
  std::fprintf(stderr, "zplay: %s: shows no picture; no thumbnail written\n", in.c_str());
  return kNoPictureStatus;
}

}  // namespace zplay
