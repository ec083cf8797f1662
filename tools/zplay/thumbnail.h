// zplay --thumbnail IN OUT SIZE: the picture a file manager shows for a
// FLIC file, made through the library's picture stream.
#ifndef TOOLS_ZPLAY_THUMBNAIL_H
#define TOOLS_ZPLAY_THUMBNAIL_H

#include <cstdint>
#include <string>
#include <vector>

namespace zplay {

// The largest SIZE taken: a desktop asks for 128 to 1024.
constexpr uint32_t kThumbnailMaxSize = 4096;
// How long a file may take before the thumbnail is given up (wall-clock
// seconds): a normal file takes a few milliseconds, a hostile one (65535
// frames of full-screen chunks) could take far longer.
constexpr unsigned kThumbnailSeconds = 5;

// A picture as the stream gives it, kept.
struct Still {
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> pixels;      // width * height palette indices
  std::vector<uint8_t> palette;     // 256 x (r, g, b)
  uint16_t pixelX = 0, pixelY = 0;  // one pixel's shape, width to height; 0: not told
};

// The thumbnail's size for a picture: SIZE on the long side of the shape the
// picture is shown in (its pixels' shape as the stream tells it; when it
// does not, the 4:3 box for 320x200 and 320x400, else square pixels), the
// other side in proportion, at least 1.
void ThumbnailSize(const Still& s, uint32_t size, uint32_t& w, uint32_t& h);
// `s` scaled to w x h by taking each target pixel's nearest source pixel:
// palette indices, so the colours stay exact.
std::vector<uint8_t> ScaleNearest(const Still& s, uint32_t w, uint32_t h);

// Runs `zplay --thumbnail IN OUT SIZE` (args: IN, OUT, SIZE) with the player
// library `lib` (nullptr: it could not be loaded, `loadError` says why);
// returns zplay's exit status: 0 and OUT written, else nothing at OUT.
int Thumbnail(void* lib, const std::string& loadError, int argc, char** argv);

}  // namespace zplay

#endif
