#include "export/plan.h"

#include <cstring>
#include <numeric>

namespace zexport {

namespace {

// The frame of a picture: each pixel sx x sy times.
void Fill(Frame& f, const PictureView& p, int sx, int sy, int key) {
  const size_t w = size_t(p.width) * size_t(sx), h = size_t(p.height) * size_t(sy);
  f.width = int(w);
  f.height = int(h);
  f.key = key;
  std::memcpy(f.palette.data(), p.palette, f.palette.size());
  f.pixels.resize(w * h);
  f.rgb.resize(w * h * 3);
  for (int y = 0; y < p.height; ++y) {
    uint8_t* row = &f.pixels[size_t(y) * size_t(sy) * w];
    const uint8_t* in = p.pixels + size_t(y) * size_t(p.width);
    if (sx == 1)
      std::memcpy(row, in, w);
    else
      for (int x = 0; x < p.width; ++x) std::memset(row + size_t(x) * size_t(sx), in[x], size_t(sx));
    uint8_t* rgb = &f.rgb[size_t(y) * size_t(sy) * w * 3];
    for (size_t i = 0; i < w; ++i) std::memcpy(rgb + i * 3, p.palette + size_t(row[i]) * 3, 3);
    for (int k = 1; k < sy; ++k) {
      std::memcpy(row + size_t(k) * w, row, w);
      std::memcpy(rgb + size_t(k) * w * 3, rgb, w * 3);
    }
  }
  f.duration = 0;
}

// Whether `p` shows what the picture of `pixels` and `palette` showed: the
// same colours, and the key colour (shown transparent) at the same pixels.
bool SameShown(const std::vector<uint8_t>& pixels, const std::array<uint8_t, 768>& palette,
               const PictureView& p, int key) {
  const size_t n = size_t(p.width) * size_t(p.height);
  if (pixels.size() != n) return false;
  const uint8_t* x = pixels.data();
  const bool same_palette = std::memcmp(palette.data(), p.palette, palette.size()) == 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = x[i], b = p.pixels[i];
    // The same palette: only pixels of other indices can differ.
    if (same_palette && a == b) continue;
    if (key >= 0) {
      if ((a == key) != (b == key)) return false;
      if (a == key) continue;  // both transparent
    }
    if (std::memcmp(palette.data() + size_t(a) * 3, p.palette + size_t(b) * 3, 3) != 0) return false;
  }
  return true;
}

// Whether two frames show the same.
bool SameFrame(const Frame& a, const Frame& b) {
  if (a.rgb != b.rgb) return false;
  if (a.key < 0) return true;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if ((a.pixels[i] == a.key) != (b.pixels[i] == b.key)) return false;
  return true;
}

}  // namespace

bool Planner::Add(const PictureView& p) {
  if (!p.pixels || !p.palette || p.width <= 0 || p.height <= 0) return false;
  if (counts_.pictures > 0 && (p.width != width_ || p.height != height_)) return false;
  if (counts_.pictures == 0) {
    ScaleFactors(scale_, p.width, p.height, p.pixel_x, p.pixel_y, sx_, sy_);
    if (key_ == kKeyAuto) key_ = p.pixels[0];
  }
  width_ = p.width;
  height_ = p.height;
  ++counts_.pictures;
  counts_.milliseconds += p.milliseconds;
  if (has_pending_ && SameShown(src_, src_palette_, p, key_)) {
    total_ms_ += p.milliseconds;
    ++counts_.merged_equal;
    return true;
  }
  if (has_pending_ && !Decide(false)) return false;
  Fill(pending_, p, sx_, sy_, key_);
  src_.assign(p.pixels, p.pixels + size_t(p.width) * size_t(p.height));
  std::memcpy(src_palette_.data(), p.palette, src_palette_.size());
  has_pending_ = true;
  total_ms_ += p.milliseconds;
  return true;
}

bool Planner::Decide(bool last) {
  has_pending_ = false;
  // Rounded once from the running total: each frame's error is at most half
  // a unit and never adds up.
  const uint64_t through = (total_ms_ + rules_.unit_ms / 2) / rules_.unit_ms;
  const uint64_t units = through - written_;
  // A picture that shows what the held frame shows (the one between them
  // was too short to be a frame) only lengthens it.
  if (has_held_ && SameFrame(held_, pending_)) {
    held_.duration += units;
    written_ = through;
    ++counts_.merged_equal;
    return true;
  }
  if (units < rules_.shortest && (!last || has_held_)) {
    ++counts_.merged_short;
    if (last) {
      held_.duration += units;
      written_ = through;
    }
    // Otherwise its time goes to the next frame: written_ stays.
    return true;
  }
  if (has_held_) {
    ++counts_.frames;
    if (!emit_(held_)) return false;
  }
  std::swap(held_, pending_);
  held_.duration = units;
  has_held_ = true;
  written_ = through;
  return true;
}

bool Planner::Finish() {
  if (has_pending_ && !Decide(true)) return false;
  if (!has_held_) return true;
  has_held_ = false;
  ++counts_.frames;
  counts_.units = written_;
  return emit_(held_);
}

}  // namespace zexport
