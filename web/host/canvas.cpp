// The canvas frontend: each picture the stream shows is drawn on the page's
// canvas at its own size (320x200 or 320x400; the page's style stretches it
// to a 4:3 box with sharp pixels), in the stream's 8-bit colours.  Keys
// typed on the page reach the machine here, as a window's do.
#include "web/host/canvas.h"

#include <emscripten.h>

#include <cstdint>

#include "library/zindelo_host.h"
#include "platform/vpc/vpc.h"

namespace web {
namespace {

// A 320x400 picture as RGBA, the canvas's own form.
uint8_t rgba[320 * 400 * 4];

// clang-format off
EM_JS(void, PageDraw, (const uint8_t* rgba, int width, int height, int index), {
  if (Module.zwebDraw) Module.zwebDraw(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, index);
});
EM_JS(void, PagePicture, (int index, unsigned ms, int width, int height, const uint8_t* pixels,
                          const uint8_t* palette), {
  if (Module.zwebPicture)
    Module.zwebPicture(index, ms, width, height, HEAPU8.slice(pixels, pixels + width * height),
                       HEAPU8.slice(palette, palette + 768));
});
// clang-format on

void Shown(const zindelo_picture* p, void*) {
  const int n = int(p->width) * int(p->height);
  if (p->width != 320 || n > 320 * 400) return;
  uint8_t* out = rgba;
  for (int i = 0; i < n; ++i, out += 4) {
    const uint8_t* c = p->palette + 3 * p->pixels[i];
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
    out[3] = 255;
  }
  PageDraw(rgba, p->width, p->height, int(p->index));
}

void Left(const zindelo_picture* p, void*) {
  PagePicture(int(p->index), p->milliseconds, p->width, p->height, p->pixels, p->palette);
}

}  // namespace

bool StartCanvas(bool record) {
  if (zindelo_on_picture_shown(&Shown, nullptr) != 0) return false;
  return !record || zindelo_on_picture(&Left, nullptr) == 0;
}

}  // namespace web

// A key typed on the page, as the BIOS gives it (scan code << 8 | ASCII).
extern "C" EMSCRIPTEN_KEEPALIVE void zweb_key(int key) { vpc::PushKey(uint16_t(key)); }
