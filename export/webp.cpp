// Lossless animated WebP through libwebp's animation encoder: every frame
// as its exact colours (the encoder itself writes only what changed), each
// with its time in milliseconds; a key colour's pixels transparent.
//
// libwebp's lossless encoder can meet a failed allocation, say nothing and
// write a frame no decoder reads (libwebp 1.2.4: WebPAnimEncoderAdd returns
// 1 and WebPAnimEncoderGetError is empty).  A failed allocation still
// leaves errno ENOMEM on the thread that met it, so every call is judged by
// its result and by errno.  (The check of decoding the animation back was
// tried: libwebp's lossless decoder faults on a failed allocation of its
// own.)  The encoder runs on the calling thread alone (config thread_level
// 0), where errno tells.
#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "export/encoders.h"

namespace zexport {

Rules WebpRules() { return Rules{1, 1}; }

namespace {

class WebpEncoder : public Encoder {
 public:
  WebpEncoder(Output* out, uint32_t plays) : out_(out), plays_(plays) {}
  ~WebpEncoder() override {
    if (enc_) WebPAnimEncoderDelete(enc_);
  }

  int error() const override { return error_; }

  bool Add(const Frame& f) override {
    if (!enc_ && !Start(f)) return false;
    if (f.width != width_ || f.height != height_) return Fail(EINVAL);
    // Timestamps are ints of milliseconds.
    if (f.duration > uint64_t(INT_MAX) - uint64_t(at_)) return Fail(EFBIG);
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) return Fail(ENOMEM);
    pic.use_argb = 1;
    pic.width = width_;
    pic.height = height_;
    errno = 0;
    if (!WebPPictureAlloc(&pic)) return Fail(ENOMEM);
    for (int y = 0; y < height_; ++y) {
      uint32_t* row = pic.argb + size_t(y) * size_t(pic.argb_stride);
      const uint8_t* rgb = &f.rgb[size_t(y) * size_t(width_) * 3];
      for (int x = 0; x < width_; ++x, rgb += 3)
        row[x] = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]);
      // The key colour: transparent (its colour kept, as every colour is).
      if (f.key >= 0) {
        const uint8_t* pixels = &f.pixels[size_t(y) * size_t(width_)];
        for (int x = 0; x < width_; ++x)
          if (pixels[x] == f.key) row[x] &= 0x00FFFFFFu;
      }
    }
    const bool ok = WebPAnimEncoderAdd(enc_, &pic, at_, &config_) && errno != ENOMEM;
    WebPPictureFree(&pic);
    if (!ok) return Fail(ENOMEM);
    at_ += int(f.duration);
    return true;
  }

  bool Finish() override {
    if (!enc_) return true;
    WebPData data;
    WebPDataInit(&data);
    errno = 0;
    if (!WebPAnimEncoderAdd(enc_, nullptr, at_, nullptr) || !WebPAnimEncoderAssemble(enc_, &data) ||
        errno == ENOMEM) {
      WebPDataClear(&data);
      return Fail(ENOMEM);
    }
    const bool ok = out_->Write(data.bytes, data.size);
    WebPDataClear(&data);
    return ok ? true : Fail(out_->error());
  }

 private:
  bool Fail(int e) {
    // The first error wins, and a 0 becomes EIO so that a failure never reads as success.
    if (error_ == 0) error_ = e ? e : EIO;
    return false;
  }

  bool Start(const Frame& f) {
    width_ = f.width;
    height_ = f.height;
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config_)) return Fail(ENOMEM);
    options.anim_params.loop_count = int(plays_ > 0xFFFF ? 0xFFFF : plays_);
    options.allow_mixed = 0;
    config_.lossless = 1;
    config_.exact = 1;
    config_.quality = 75;
    config_.method = 4;
    errno = 0;
    enc_ = WebPAnimEncoderNew(width_, height_, &options);
    return enc_ && errno != ENOMEM ? true : Fail(ENOMEM);
  }

  Output* out_;
  uint32_t plays_;
  WebPAnimEncoder* enc_ = nullptr;
  WebPConfig config_{};
  int width_ = 0, height_ = 0;
  int at_ = 0;  // the next frame's start, ms
  int error_ = 0;
};

}  // namespace

std::unique_ptr<Encoder> MakeWebpEncoder(Output* out, uint32_t plays) {
  return std::make_unique<WebpEncoder>(out, plays);
}

}  // namespace zexport
