// The bundled animations, drawn frame by frame.  A scene gives the picture
// and palette of every frame; mkflics turns them into FLIC chunks.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/mkflics/draw.h"

namespace mkflics {

struct Picture {
  Canvas canvas;
  Palette pal;
};

struct Scene {
  uint16_t magic;  // 0xAF12 .FLC (speed in ms) or 0xAF11 .FLI (1/70 s)
  int width, height;
  int32_t speed;
  std::vector<Picture> frames;  // the ring frame back to frames[0] is added on writing
};

Scene Crusher();  // 320x200 .FLC: a hydraulic press crushing a brick block
Scene Tower();    // 320x400 .FLC: a lift climbing a tower at night
Scene Bounce();   // 320x200 .FLI: a ball bouncing on a tiled floor

}  // namespace mkflics
