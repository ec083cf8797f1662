// PNG previews of a scene's frames, for looking at the drawing while working
// on it (mkflics --png DIR).
#include <string>

#include "tools/mkflics/scenes.h"
#include "tools/rgbpng/rgbpng.h"

namespace mkflics {

bool WritePng(const std::string& path, const Picture& p) {
  return rgbpng::Write(path, p.canvas.width, p.canvas.height, 3, [&](int y, uint8_t* row) {
    for (int x = 0; x < p.canvas.width; x++) {
      const auto& e = p.pal[p.canvas.Get(x, y)];
      for (int k = 0; k < 3; k++) row[x * 3 + k] = uint8_t((e[size_t(k)] << 2) | (e[size_t(k)] >> 4));
    }
  });
}

}  // namespace mkflics
