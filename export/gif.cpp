// Animated GIF through giflib: the first frame's palette is the global colour
// table; a frame whose colours differ from it where it has pixels carries its
// palette as a local table.  After the first frame only the rectangle whose
// colours changed is written, over the frame before (disposal: none), its
// unchanged pixels transparent when that makes it smaller.  Delays are in
// hundredths; one longer than the 16-bit field holds goes on in frames of a
// single transparent pixel.
#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "export/encoders.h"

namespace zexport {

Rules GifRules() { return Rules{10, 2}; }

namespace {

constexpr uint64_t kLongestDelay = 65535;

int CountBytes(GifFileType* gif, const GifByteType*, int n) {
  *static_cast<uint64_t*>(gif->UserData) += uint64_t(n);
  return n;
}

int ToOutput(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Output*>(gif->UserData);
  return out->Write(data, size_t(n)) ? n : 0;
}

int NoOutput(GifFileType*, const GifByteType*, int n) { return n; }

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

// One frame as written: its rectangle's indices, palette and transparency.
struct Image {
  Rect rect;
  std::vector<GifPixelType> pixels;
  int transparent = NO_TRANSPARENT_COLOR;
  bool local = false;
};

class GifEncoder : public Encoder {
 public:
  GifEncoder(Output* out, uint32_t plays) : out_(out), plays_(plays) {}
  ~GifEncoder() override {
    int e = 0;
    if (gif_) EGifCloseFile(gif_, &e);
    if (sizer_) EGifCloseFile(sizer_, &e);
  }

  Rules rules() const override { return GifRules(); }
  int error() const override { return error_; }

  bool Add(const Frame& f) override {
    if (!gif_ && !Start(f)) return false;
    if (f.width != width_ || f.height != height_) return Fail(EINVAL);
    Image best;
    if (!started_) {
      best.rect = Rect{0, 0, width_, height_};
      best.pixels.assign(f.pixels.begin(), f.pixels.end());
      best.local = Differs(f, best);
    } else {
      const Rect r = Changed(f);
      if (r.width == 0) {
        // Nothing changed (the planner merges such frames; a host need not).
        if (!Pause(f.duration)) return false;
        return true;
      }
      Image plain = Cut(f, r, false);
      Image clear = Cut(f, r, true);
      if (clear.transparent == NO_TRANSPARENT_COLOR) {
        best = std::move(plain);
      } else {
        uint64_t a = 0, b = 0;
        if (!Size(f, plain, a) || !Size(f, clear, b)) return Fail(sizer_);
        best = b < a ? std::move(clear) : std::move(plain);
      }
    }
    if (!Put(f, best, f.duration)) return false;
    started_ = true;
    // The canvas as a viewer now shows it.
    for (int y = 0; y < best.rect.height; ++y)
      for (int x = 0; x < best.rect.width; ++x) {
        const size_t at = size_t(best.rect.top + y) * size_t(width_) + size_t(best.rect.left + x);
        std::memcpy(&canvas_[at * 3], &f.rgb[at * 3], 3);
      }
    return true;
  }

  bool Finish() override {
    if (!gif_) return true;  // no frame: nothing to finish
    int e = 0;
    const int rc = EGifCloseFile(gif_, &e);
    gif_ = nullptr;
    if (rc != GIF_OK) return Fail(e == E_GIF_ERR_NOT_ENOUGH_MEM ? ENOMEM : EIO);
    return true;
  }

 private:
  bool Fail(int e) {
    if (error_ == 0) error_ = out_ && out_->error() ? out_->error() : e;
    return false;
  }
  // giflib's failure as an error number: out of memory, or (the output's
  // own error aside) anything else.
  bool Fail(const GifFileType* gif) { return Fail(gif->Error == E_GIF_ERR_NOT_ENOUGH_MEM ? ENOMEM : EIO); }

  bool Start(const Frame& f) {
    width_ = f.width;
    height_ = f.height;
    std::memcpy(global_.data(), f.palette.data(), global_.size());
    canvas_.assign(size_t(width_) * size_t(height_) * 3, 0);
    int e = 0;
    gif_ = out_ ? EGifOpen(out_, &ToOutput, &e) : EGifOpen(nullptr, &NoOutput, &e);
    sizer_ = EGifOpen(&sized_, &CountBytes, &e);
    if (!gif_ || !sizer_) return Fail(ENOMEM);
    EGifSetGifVersion(gif_, true);
    ColorMapObject* map = Map(global_.data());
    if (!map) return Fail(ENOMEM);
    GifFileType* failed = EGifPutScreenDesc(gif_, width_, height_, 8, 0, map) != GIF_OK     ? gif_
                          : EGifPutScreenDesc(sizer_, width_, height_, 8, 0, map) != GIF_OK ? sizer_
                                                                                            : nullptr;
    GifFreeMapObject(map);
    if (failed) return Fail(failed);
    // The Netscape extension tells how many times to play after the first;
    // without it a viewer plays once.
    if (plays_ != 1) {
      const uint32_t again = plays_ == 0 ? 0 : std::min<uint32_t>(plays_ - 1, 0xFFFF);
      const GifByteType loop[3] = {1, GifByteType(again & 0xFF), GifByteType(again >> 8)};
      if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
          EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") != GIF_OK ||
          EGifPutExtensionBlock(gif_, 3, loop) != GIF_OK || EGifPutExtensionTrailer(gif_) != GIF_OK)
        return Fail(gif_);
    }
    return true;
  }

  static ColorMapObject* Map(const uint8_t* palette) {
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i)
      colors[i] = GifColorType{palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
    return GifMakeMapObject(256, colors);
  }

  // Whether any index the image shows has another colour in the global
  // table than in the frame's palette.
  bool Differs(const Frame& f, const Image& im) const {
    bool used[256] = {};
    for (GifPixelType p : im.pixels) used[p] = true;
    if (im.transparent != NO_TRANSPARENT_COLOR) used[im.transparent] = false;
    for (int i = 0; i < 256; ++i)
      if (used[i] && std::memcmp(&global_[size_t(i) * 3], &f.palette[size_t(i) * 3], 3) != 0) return true;
    return false;
  }

  // The smallest rectangle holding every pixel whose colour changed.
  Rect Changed(const Frame& f) const {
    int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    for (int y = 0; y < height_; ++y) {
      const uint8_t* a = &canvas_[size_t(y) * size_t(width_) * 3];
      const uint8_t* b = &f.rgb[size_t(y) * size_t(width_) * 3];
      if (std::memcmp(a, b, size_t(width_) * 3) == 0) continue;
      y0 = std::min(y0, y);
      y1 = y;
      int l = 0, r = width_ - 1;
      while (std::memcmp(a + l * 3, b + l * 3, 3) == 0) ++l;
      while (std::memcmp(a + r * 3, b + r * 3, 3) == 0) --r;
      x0 = std::min(x0, l);
      x1 = std::max(x1, r);
    }
    if (x1 < 0) return Rect{};
    return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }

  // The rectangle's indices; with `clear`, its unchanged pixels as an index
  // that none of its changed pixels uses (when there is one).
  Image Cut(const Frame& f, const Rect& r, bool clear) const {
    Image im;
    im.rect = r;
    im.pixels.resize(size_t(r.width) * size_t(r.height));
    bool used[256] = {};
    std::vector<bool> same(clear ? im.pixels.size() : 0);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const size_t at = size_t(r.top + y) * size_t(width_) + size_t(r.left + x);
        const size_t k = size_t(y) * size_t(r.width) + size_t(x);
        im.pixels[k] = f.pixels[at];
        if (!clear) continue;
        same[k] = std::memcmp(&canvas_[at * 3], &f.rgb[at * 3], 3) == 0;
        if (!same[k]) used[f.pixels[at]] = true;
      }
    if (clear) {
      int free = -1;
      for (int i = 0; i < 256 && free < 0; ++i)
        if (!used[i]) free = i;
      if (free >= 0) {
        im.transparent = free;
        for (size_t k = 0; k < im.pixels.size(); ++k)
          if (same[k]) im.pixels[k] = GifPixelType(free);
      }
    }
    im.local = Differs(f, im);
    return im;
  }

  bool PutImage(GifFileType* gif, const Frame& f, const Image& im, uint64_t delay) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = int(delay);
    gcb.TransparentColor = im.transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ColorMapObject* map = im.local ? Map(f.palette.data()) : nullptr;
    if (im.local && !map) {
      gif->Error = E_GIF_ERR_NOT_ENOUGH_MEM;
      return false;
    }
    // giflib drops the copy it keeps of the last local table, unfreed, when
    // an image without one follows.
    if (!map && gif->Image.ColorMap) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    bool ok =
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK &&
        EGifPutImageDesc(gif, im.rect.left, im.rect.top, im.rect.width, im.rect.height, false, map) == GIF_OK;
    if (map) GifFreeMapObject(map);
    for (int y = 0; ok && y < im.rect.height; ++y)
      ok = EGifPutLine(gif, const_cast<GifPixelType*>(&im.pixels[size_t(y) * size_t(im.rect.width)]),
                       im.rect.width) == GIF_OK;
    return ok;
  }

  bool Size(const Frame& f, const Image& im, uint64_t& bytes) {
    sized_ = 0;
    if (!PutImage(sizer_, f, im, 0)) return false;
    bytes = sized_;
    return true;
  }

  bool Put(const Frame& f, const Image& im, uint64_t delay) {
    if (!PutImage(gif_, f, im, std::min(delay, kLongestDelay))) return Fail(gif_);
    return delay > kLongestDelay ? Pause(delay - kLongestDelay) : true;
  }

  // The canvas stays as it is for `delay` more: frames of one transparent
  // pixel.
  bool Pause(uint64_t delay) {
    Image dot;
    dot.rect = Rect{0, 0, 1, 1};
    dot.pixels = {0};
    dot.transparent = 0;
    Frame none;
    while (delay > 0) {
      const uint64_t d = std::min(delay, kLongestDelay);
      if (!PutImage(gif_, none, dot, d)) return Fail(gif_);
      delay -= d;
    }
    return true;
  }

  Output* out_;
  uint32_t plays_;
  GifFileType* gif_ = nullptr;
  GifFileType* sizer_ = nullptr;  // the same images, only counted
  uint64_t sized_ = 0;
  bool started_ = false;
  int width_ = 0, height_ = 0;
  std::array<uint8_t, 768> global_{};
  std::vector<uint8_t> canvas_;  // RGB, as shown after the last frame
  int error_ = 0;
};

}  // namespace

std::unique_ptr<Encoder> MakeGifEncoder(Output* out, uint32_t plays) {
  return std::make_unique<GifEncoder>(out, plays);
}

}  // namespace zexport
