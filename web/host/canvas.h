// The canvas: the page's display, a consumer of the library's picture stream.
#pragma once

#include "library/zindelo_host.h"

namespace web {

struct CanvasOptions {
  bool draw = true;     // the pictures go to Module.zwebDraw (not for a look through the pass)
  bool record = false;  // every picture that leaves goes to Module.zwebPicture too
  // A seek: machine clocks from the first picture on, -1 for none; with
  // `hold`, the clock is held there (paused).
  double seek_clocks = -1;
  bool hold = false;
};

// What the callbacks below do for this playback.
void StartCanvas(const CanvasOptions& options);

// The picture stream's callbacks (the playback's): every picture shown is
// told to the page and drawn on its canvas, and every picture that leaves
// is told.
void CanvasShown(const zindelo_picture* picture, void* user);
void CanvasLeft(const zindelo_picture* picture, void* user);

}  // namespace web
