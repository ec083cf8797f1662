// The exporter's C interface (zindelo_export.h): the planner's frames into
// the chosen encoder, through the output file.
#include "export/zindelo_export.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "export/encoders.h"
#include "export/output.h"
#include "export/plan.h"

#define ZINDELO_EXPORT_API extern "C" __attribute__((visibility("default")))

// One export from begin to end or cancel. The first error sticks in the handle and turns later
// pictures away. Members are destroyed in reverse order, so the encoder goes before the output it
// was given a pointer to.
struct zindelo_export {
  std::string out;
  bool counting = false;  // no file: counts only
  zexport::Rules rules;
  zexport::Output output;
  std::unique_ptr<zexport::Encoder> encoder;
  std::unique_ptr<zexport::Planner> planner;
  int error = 0;
  std::string why;  // a reason of our own instead of the error number's
};

namespace {

bool EndsWith(const char* s, const char* tail) {
  const size_t n = std::strlen(s), t = std::strlen(tail);
  // Strictly longer, so a bare ".gif" has no format while "a.GIF" (5 characters against 4) does.
  return n > t && strcasecmp(s + n - t, tail) == 0;
}

void Fill(const zindelo_export* e, zindelo_export_result* r) {
  if (!r) return;
  std::memset(r, 0, sizeof *r);
  // Null when begin failed early; the counts then stay 0 from the memset.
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
  if (e->error) {
    const std::string why = e->why.empty() ? std::strerror(e->error) : e->why;
    std::snprintf(r->message, sizeof r->message, "%s: %s", e->counting ? "(count)" : e->out.c_str(),
                  why.c_str());
  }
}

void Fail(zindelo_export* e, int error, std::string why = "") {
  // The first failure wins, so a later consequence can't replace its cause. An error number of 0
  // becomes EIO, since 0 in the handle means success.
  if (e->error) return;
  e->error = error ? error : EIO;
  e->why = std::move(why);
  e->output.Abandon();
}

}  // namespace

ZINDELO_EXPORT_API int zindelo_export_format(const char* out) {
  if (!out) return 0;
  if (EndsWith(out, ".gif")) return ZINDELO_EXPORT_GIF;
  if (EndsWith(out, ".webp")) return ZINDELO_EXPORT_WEBP;
  return 0;
}

ZINDELO_EXPORT_API const char* zindelo_export_formats(void) { return ".gif, .webp"; }

// Null is returned only when the handle can't be allocated. Other failures come back inside a
// handle, which the caller must still pass to end or cancel.
ZINDELO_EXPORT_API struct zindelo_export* zindelo_export_begin(const char* out, int format, uint32_t plays) {
  auto* e = new (std::nothrow) zindelo_export;
  if (!e) return nullptr;
  e->counting = out == nullptr;
  if (out) e->out = out;
  // A null name yields 0 here too, so counting needs an explicit format.
  if (format == 0) format = zindelo_export_format(out);
  if (format != ZINDELO_EXPORT_GIF && format != ZINDELO_EXPORT_WEBP) {
    Fail(e, EINVAL, std::string("not a format known here (known: ") + zindelo_export_formats() + ")");
    return e;
  }
  const bool gif = format == ZINDELO_EXPORT_GIF;
  const zexport::Rules rules = gif ? zexport::GifRules() : zexport::WebpRules();
  e->rules = rules;
  if (!e->counting) {
    if (const int err = e->output.Open(e->out)) {
      Fail(e, err);
      return e;
    }
    e->encoder = gif ? zexport::MakeGifEncoder(&e->output, plays) : zexport::MakeWebpEncoder(&e->output, plays);
  }
  // When counting there is no encoder, and each frame is accepted unwritten.
  e->planner = std::make_unique<zexport::Planner>(rules, [e](const zexport::Frame& f) {
    if (!e->encoder) return true;
    if (e->encoder->Add(f)) return true;
    Fail(e, e->encoder->error());
    return false;
  });
  return e;
}

ZINDELO_EXPORT_API void zindelo_export_picture(const struct zindelo_picture* p, void* handle) {
  auto* e = static_cast<zindelo_export*>(handle);
  if (!e || !p || e->error) return;
  zexport::PictureView v{p->width, p->height, p->pixels, p->palette, p->milliseconds};
  try {
    // An encoder failure has already set its error through the callback; a refusal without one is
    // put down to the picture's size.
    if (!e->planner->Add(v) && !e->error) Fail(e, EINVAL, "a picture of another size than the first");
  } catch (const std::bad_alloc&) {
    Fail(e, ENOMEM);
  }
}

ZINDELO_EXPORT_API int zindelo_export_status(const struct zindelo_export* e, struct zindelo_export_result* r) {
  if (!e) return -1;
  Fill(e, r);
  return e->error ? -1 : 0;
}

ZINDELO_EXPORT_API int zindelo_export_end(struct zindelo_export* e, struct zindelo_export_result* r) {
  if (!e) return -1;
  try {
    // With no error set the planner exists, as both early returns in begin record one first.
    if (!e->error && e->planner->counts().pictures == 0) Fail(e, ENODATA, "no picture to write");
    if (!e->error) e->planner->Finish();
    // Tested again because the callback can record a failure while the planner finishes.
    if (!e->error && e->encoder && !e->encoder->Finish()) Fail(e, e->encoder->error());
  } catch (const std::bad_alloc&) {
    Fail(e, ENOMEM);
  }
  if (!e->error && !e->counting)
    if (const int err = e->output.Commit()) Fail(e, err);
  // The result is copied out before the handle it reads from is deleted.
  Fill(e, r);
  const int rc = e->error ? -1 : 0;
  delete e;
  return rc;
}

ZINDELO_EXPORT_API void zindelo_export_cancel(struct zindelo_export* e) { delete e; }
