// The canvas frontend: each picture the stream shows is drawn on the page's
// canvas at its own size, in the stream's 8-bit colours, with its pixels'
// shape (the page fits it to the largest box of its shape, with sharp
// pixels).  Only the rows that changed since the picture before are
// converted and handed over, read straight from the stream's picture.  Keys typed on the page reach the
// machine here, as a window's do.
//
// The page learns each picture's place in the pass: the machine's clocks
// from the first picture on (exact, unlike the rounded milliseconds), as it
// is shown and as it leaves.  A picture is handed over at its own moment on
// the page's clock (the machine may be a little ahead of it).  A seek runs the clock as fast as the program
// to a moment of the pass, draws nothing on the way, and shows the picture
// up at that moment (held there when asked: paused).
#include "web/host/canvas.h"

#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "library/zindelo_host.h"
#include "platform/vpc/private/page_clock.h"
#include "platform/vpc/vpc.h"

namespace web {
namespace {

CanvasOptions options;
// The picture as RGBA, the canvas's own form, and the indices and colours
// it was made from (the rows that changed are the rows to draw).
std::vector<uint32_t> rgba;
std::vector<uint8_t> drawn;
uint8_t drawn_palette[768];
int drawn_width = 0, drawn_height = 0;
int shape_x = 1, shape_y = 1;  // one pixel's shape, width to height
// Rows converted but not yet handed over (a seek draws only where it ends).
int dirty_from = 0, dirty_to = 0;
// The picture converted and not yet handed over: its number, its clocks
// since the first, and whether the page was told it is up (a seek tells
// each picture on its way and draws only the last).
int pending_index = -1;
double pending_clocks = 0;
bool pending_told = false;
uint64_t origin = 0;  // Now() at the first picture
bool seeking = false;

// clang-format off
EM_JS(void, PageDraw, (const uint32_t* rgba, int width, int height, int index, int from, int to, int shape_x,
                      int shape_y), {
  if (Module.zwebDraw) Module.zwebDraw(rgba, width, height, index, from, to, shape_x, shape_y);
});
EM_JS(void, PageShown, (int index, double clocks), {
  if (Module.zwebShown) Module.zwebShown(index, clocks);
});
EM_JS(void, PageLeft, (int index, unsigned ms, double clocks), {
  if (Module.zwebLeft) Module.zwebLeft(index, ms, clocks);
});
EM_JS(void, PageSought, (double clocks), {
  if (Module.zwebSought) Module.zwebSought(clocks);
});
EM_JS(void, PagePicture, (int index, unsigned ms, int width, int height, const uint8_t* pixels,
                          const uint8_t* palette), {
  if (Module.zwebPicture)
    Module.zwebPicture(index, ms, width, height, HEAPU8.slice(pixels, pixels + width * height),
                       HEAPU8.slice(palette, palette + 768));
});
// clang-format on

double Since(uint64_t now) { return double(now - origin); }

// Converts the rows of `p` that differ from the picture drawn last.
void Convert(const zindelo_picture* p) {
  const int w = p->width, h = p->height;
  const size_t n = size_t(w) * size_t(h);
  const bool same_shape = w == drawn_width && h == drawn_height;
  const bool same_colours = same_shape && std::memcmp(drawn_palette, p->palette, 768) == 0;
  int from = 0, to = h;
  if (same_colours) {
    while (from < h && std::memcmp(&drawn[size_t(from) * w], p->pixels + size_t(from) * w, w) == 0) ++from;
    while (to > from && std::memcmp(&drawn[size_t(to - 1) * w], p->pixels + size_t(to - 1) * w, w) == 0) --to;
  }
  if (!same_shape) {
    rgba.assign(n, 0);
    drawn.assign(n, 0);
    drawn_width = w;
    drawn_height = h;
    dirty_from = 0;
    dirty_to = h;
  }
  std::memcpy(drawn_palette, p->palette, 768);
  shape_x = p->pixel_x ? p->pixel_x : 1;
  shape_y = p->pixel_y ? p->pixel_y : 1;
  if (from < to) {
    uint32_t colour[256];
    for (int i = 0; i < 256; ++i) {
      const uint8_t* c = p->palette + 3 * i;
      colour[i] = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | 0xFF000000u;
    }
    const size_t a = size_t(from) * w, b = size_t(to) * w;
    const uint8_t* src = p->pixels;
    uint32_t* out = rgba.data();
    for (size_t i = a; i < b; ++i) out[i] = colour[src[i]];
    std::memcpy(&drawn[a], src + a, b - a);
    if (dirty_from >= dirty_to) {
      dirty_from = from;
      dirty_to = to;
    } else {
      if (from < dirty_from) dirty_from = from;
      if (to > dirty_to) dirty_to = to;
    }
  }
}

void Hand() {
  if (pending_index < 0) return;
  if (!pending_told) PageShown(pending_index, pending_clocks);
  PageDraw(rgba.data(), drawn_width, drawn_height, pending_index, dirty_from, dirty_to, shape_x, shape_y);
  dirty_from = dirty_to = 0;
  pending_index = -1;
}

void Reached(uint64_t now) {
  seeking = false;
  Hand();
  PageSought(Since(now));
}

void Shown(const zindelo_picture* p, void*) {
  const uint64_t now = vpc::Now();
  if (p->index == 0) {
    origin = now;
    if (options.seek_clocks >= 0) {
      seeking = true;
      vpc::RunAhead(origin + uint64_t(options.seek_clocks), options.hold, &Reached);
    }
  }
  if (!options.draw || int(p->width) * int(p->height) == 0) {
    PageShown(int(p->index), Since(now));
    return;
  }
  // One not handed over yet goes now, before its rows are overwritten.
  if (!seeking) vpc::dev::PageClockHandNow();
  Convert(p);
  pending_index = int(p->index);
  pending_clocks = Since(now);
  pending_told = seeking;
  if (seeking) {
    PageShown(pending_index, pending_clocks);
  } else {
    vpc::dev::PageClockAt(now, &Hand);
  }
}

void Left(const zindelo_picture* p, void*) {
  if (int(p->index) == pending_index && !seeking) vpc::dev::PageClockHandNow();
  PageLeft(int(p->index), p->milliseconds, Since(vpc::Now()));
  if (options.record) PagePicture(int(p->index), p->milliseconds, p->width, p->height, p->pixels, p->palette);
}

}  // namespace

void StartCanvas(const CanvasOptions& o) { options = o; }

void CanvasShown(const zindelo_picture* p, void* user) { Shown(p, user); }
void CanvasLeft(const zindelo_picture* p, void* user) { Left(p, user); }

}  // namespace web

// A key typed on the page, as the BIOS gives it (scan code << 8 | ASCII).
extern "C" EMSCRIPTEN_KEEPALIVE void zweb_key(int key) { vpc::PushKey(uint16_t(key)); }
