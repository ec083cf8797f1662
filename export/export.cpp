// The exporter's C interface (zindelo_export.h): the planner's frames into
// the chosen encoder, through the output file.  Nothing thrown below leaves
// through it: a failed allocation anywhere is the export's ENOMEM.
#include "export/zindelo_export.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "export/encoders.h"
#include "export/length.h"
#include "export/output.h"
#include "export/plan.h"

#define ZINDELO_EXPORT_API extern "C" __attribute__((visibility("default")))

struct zindelo_exporter {
  std::string out;
  bool counting = false;  // no file: counts only
  zexport::Rules rules;
  zexport::Output output;
  std::unique_ptr<zexport::Encoder> encoder;
  std::unique_ptr<zexport::Planner> planner;
  int format = 0;
  int scale = ZINDELO_EXPORT_SCALE_NONE, transparent = ZINDELO_EXPORT_TRANSPARENT_NONE;
  int error = 0;
  const char* why = nullptr;  // a reason of our own instead of the error number's
};

namespace {

bool EndsWith(const char* s, const char* tail) {
  const size_t n = std::strlen(s), t = std::strlen(tail);
  // Strictly longer, so a bare ".gif" has no format while "a.GIF" (5 characters against 4) does.
  return n > t && strcasecmp(s + n - t, tail) == 0;
}

void Fill(const zindelo_exporter* e, zindelo_export_result* r) {
  if (!r) return;
  std::memset(r, 0, sizeof *r);
  if (e->planner) {
    const zexport::Counts& c = e->planner->counts();
    r->pictures = c.pictures;
    r->frames = c.frames;
    r->merged_equal = c.merged_equal;
    r->merged_short = c.merged_short;
    r->milliseconds = c.milliseconds;
    r->file_milliseconds = c.units * e->rules.unit_ms;
  }
  r->error = e->error;
  if (e->error)
    std::snprintf(r->message, sizeof r->message, "%s: %s", e->counting ? "(count)" : e->out.c_str(),
                  e->why ? e->why : std::strerror(e->error));
}

void Fail(zindelo_exporter* e, int error, const char* why = nullptr) {
  if (e->error) return;
  e->error = error ? error : EIO;
  e->why = why;
  e->output.Abandon();
}

// What was thrown, as an error number: a failed allocation, or (a
// container's length error, which only memory limits reach) the same.
int Thrown() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (const std::length_error&) {
    return ENOMEM;
  } catch (...) {
    return EIO;
  }
}

// The largest picture each format holds (a GIF's 16-bit sizes, a WebP's
// 14-bit ones), with the words that say so.
struct Limit {
  int longest;
  const char *wide, *high;
};
const Limit kGifLimit{65535, "a GIF is at most 65535 pixels wide", "a GIF is at most 65535 pixels high"};
const Limit kWebpLimit{WEBP_MAX_DIMENSION, "a WebP is at most 16383 pixels wide",
                       "a WebP is at most 16383 pixels high"};
static_assert(WEBP_MAX_DIMENSION == 16383, "the WebP limit's words");

// The player library of this process, when one is loaded: what may hold an
// exporter as a callback's user.  Found by its soname, as loaded by any
// host (dlopen by path, ctypes, linked), and never loaded here.
struct Library {
  void* handle = dlopen(Z_PLAYER_SONAME, RTLD_NOLOAD | RTLD_LAZY);
  ~Library() {
    if (handle) dlclose(handle);
  }
  template <typename F>
  F Find(const char* name) const {
    return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
  }
};

// Whether the library still holds `e` after being asked to let it go: a
// callback whose user `e` is turned off.  The library refuses that while
// another of its calls is in progress (another thread's, or the one whose
// callback this is); then it still holds `e`.
bool StillHeld(zindelo_exporter* e) {
  Library lib;
  const auto user = lib.Find<decltype(&zindelo_picture_user)>("zindelo_picture_user");
  if (!user) return false;  // no library here (or one that never holds)
  const int held = user(e);
  bool refused = false;
  if (held & ZINDELO_PICTURE_USER_LEFT) {
    const auto off = lib.Find<decltype(&zindelo_on_picture)>("zindelo_on_picture");
    refused |= !off || off(nullptr, nullptr) != 0;
  }
  if (held & ZINDELO_PICTURE_USER_SHOWN) {
    const auto off = lib.Find<decltype(&zindelo_on_picture_shown)>("zindelo_on_picture_shown");
    refused |= !off || off(nullptr, nullptr) != 0;
  }
  // Asked again: another thread may have set it since.
  return refused || user(e) != 0;
}

void Held(zindelo_export_result* r, const zindelo_exporter* e) {
  if (!r) return;
  Fill(e, r);
  r->error = EBUSY;
  std::snprintf(r->message, sizeof r->message,
                "%s: still a picture callback's user, and the player library is in another call; the export "
                "is kept (call again once playback is over)",
                e->counting ? "(count)" : e->out.c_str());
}

}  // namespace

ZINDELO_EXPORT_API int zindelo_export_format(const char* out) {
  if (!out) return 0;
  if (EndsWith(out, ".gif")) return ZINDELO_EXPORT_GIF;
  if (EndsWith(out, ".webp")) return ZINDELO_EXPORT_WEBP;
  return 0;
}

ZINDELO_EXPORT_API const char* zindelo_export_formats(void) { return ".gif, .webp"; }

ZINDELO_EXPORT_API struct zindelo_exporter* zindelo_export_begin(const char* out, int format,
                                                                 uint32_t plays) {
  auto* e = new (std::nothrow) zindelo_exporter;
  if (!e) {
    errno = ENOMEM;
    return nullptr;
  }
  try {
    e->counting = out == nullptr;
    if (out) e->out = out;
    if (format == 0) format = zindelo_export_format(out);
    if (format != ZINDELO_EXPORT_GIF && format != ZINDELO_EXPORT_WEBP) {
      Fail(e, EINVAL, "not a format known here (known: .gif, .webp)");
      return e;
    }
    e->format = format;
    const bool gif = format == ZINDELO_EXPORT_GIF;
    const zexport::Rules rules = gif ? zexport::GifRules() : zexport::WebpRules();
    e->rules = rules;
    if (!e->counting) {
      if (const int err = e->output.Open(e->out)) {
        Fail(e, err);
        return e;
      }
      e->encoder =
          gif ? zexport::MakeGifEncoder(&e->output, plays) : zexport::MakeWebpEncoder(&e->output, plays);
    }
    e->planner = std::make_unique<zexport::Planner>(rules, [e](const zexport::Frame& f) {
      if (!e->encoder) return true;
      if (e->encoder->Add(f)) return true;
      Fail(e, e->encoder->error());
      return false;
    });
  } catch (...) {
    // Nothing begun stays: the output's destructor drops the file.
    const int err = Thrown();
    delete e;
    errno = err;
    return nullptr;
  }
  return e;
}

ZINDELO_EXPORT_API void zindelo_export_picture(const struct zindelo_picture* p, void* handle) {
  auto* e = static_cast<zindelo_exporter*>(handle);
  if (!e || !p || e->error) return;
  if (e->planner->counts().pictures == 0) {
    const Limit& limit = e->format == ZINDELO_EXPORT_GIF ? kGifLimit : kWebpLimit;
    int sx = 1, sy = 1;
    zexport::ScaleFactors(e->scale, p->width, p->height, p->pixel_x, p->pixel_y, sx, sy);
    const int64_t width = int64_t(p->width) * sx, height = int64_t(p->height) * sy;
    if (width > limit.longest) return Fail(e, EFBIG, limit.wide);
    if (height > limit.longest) return Fail(e, EFBIG, limit.high);
  }
  zexport::PictureView v{p->width, p->height, p->pixels, p->palette, p->milliseconds, p->pixel_x, p->pixel_y};
  try {
    if (!e->planner->Add(v) && !e->error) Fail(e, EINVAL, "a picture of another size than the first");
  } catch (...) {
    Fail(e, Thrown());
  }
}

ZINDELO_EXPORT_API int zindelo_export_status(const struct zindelo_exporter* e,
                                             struct zindelo_export_result* r) {
  if (!e) return -1;
  Fill(e, r);
  return e->error ? -1 : 0;
}

ZINDELO_EXPORT_API int zindelo_export_end(struct zindelo_exporter* e, struct zindelo_export_result* r) {
  if (!e) return -1;
  if (StillHeld(e)) {
    Held(r, e);
    return -1;
  }
  try {
    if (!e->error && e->planner->counts().pictures == 0) Fail(e, ENODATA, "no picture to write");
    if (!e->error) e->planner->Finish();
    if (!e->error && e->encoder && !e->encoder->Finish()) Fail(e, e->encoder->error());
    if (!e->error && !e->counting)
      if (const int err = e->output.Commit()) Fail(e, err);
  } catch (...) {
    Fail(e, Thrown());
  }
  Fill(e, r);
  const int rc = e->error ? -1 : 0;
  delete e;
  return rc;
}

ZINDELO_EXPORT_API int zindelo_export_cancel(struct zindelo_exporter* e) {
  if (!e) return 0;
  if (StillHeld(e)) return -1;
  delete e;
  return 0;
}

ZINDELO_EXPORT_API int zindelo_export_check_length(int fd, uint16_t speed, uint32_t passes, int timing,
                                                   struct zindelo_export_result* r) {
  if (r) std::memset(r, 0, sizeof *r);
  uint64_t pass = 0;
  if (!zexport::PassMilliseconds(fd, speed, timing, pass)) return 0;
  // A pass within the bound times 2^32 passes cannot wrap.
  const uint64_t all = pass > ZINDELO_EXPORT_LONGEST_MS ? pass : pass * (passes ? passes : 1);
  if (all <= ZINDELO_EXPORT_LONGEST_MS) {
    if (r) r->milliseconds = all;
    return 0;
  }
  if (r) {
    r->milliseconds = all;
    r->error = EFBIG;
    if (pass > ZINDELO_EXPORT_LONGEST_MS)
      std::snprintf(
          r->message, sizeof r->message,
          "a pass of over an hour (%.3f s of machine time): an export takes at most an hour; a smaller "
          "speed (delay) makes it shorter",
          double(pass) / 1000.0);
    else
      std::snprintf(r->message, sizeof r->message,
                    "%u passes of over an hour together (%.3f s of machine time): an export takes at most an "
                    "hour; fewer passes or a smaller speed (delay) make it shorter",
                    passes, double(all) / 1000.0);
  }
  return -1;
}

// ---- how the pictures are shown ----------------------------------------

namespace {

// Set only before the first picture, on a handle still good.
bool Settable(const zindelo_exporter* e) {
  return e && !e->error && e->planner && e->planner->counts().pictures == 0;
}

}  // namespace

ZINDELO_EXPORT_API int zindelo_export_scale_factors(int scale, int width, int height, int* x, int* y) {
  if (scale < ZINDELO_EXPORT_SCALE_4_3 || scale > 64 || width <= 0 || height <= 0 || !x || !y) return -1;
  zexport::ScaleFactors(scale, width, height, 0, 0, *x, *y);
  return 0;
}

ZINDELO_EXPORT_API int zindelo_export_scale(struct zindelo_exporter* e, int scale) {
  if (!Settable(e) || scale < ZINDELO_EXPORT_SCALE_4_3 || scale > 64) return -1;
  e->scale = scale;
  e->planner->Look(e->scale, e->transparent);
  return 0;
}

ZINDELO_EXPORT_API int zindelo_export_transparent(struct zindelo_exporter* e, int index) {
  if (!Settable(e) || index < ZINDELO_EXPORT_TRANSPARENT_AUTO || index > 255) return -1;
  e->transparent = index;
  e->planner->Look(e->scale, e->transparent);
  return 0;
}
