#include "export/plan.h"

#include <cstring>

namespace zexport {
namespace {

void Fill(Frame& f, const PictureView& p) {
  const size_t n = size_t(p.width) * size_t(p.height);
  f.width = p.width;
  f.height = p.height;
  f.pixels.assign(p.pixels, p.pixels + n);
  std::memcpy(f.palette.data(), p.palette, f.palette.size());
  f.rgb.resize(n * 3);
  uint8_t* out = f.rgb.data();
  for (size_t i = 0; i < n; ++i, out += 3) std::memcpy(out, p.palette + size_t(p.pixels[i]) * 3, 3);
  f.duration = 0;
}

bool SameShown(const Frame& a, const PictureView& p) {
  if (a.width != p.width || a.height != p.height) return false;
  const size_t n = size_t(p.width) * size_t(p.height);
  if (std::memcmp(a.palette.data(), p.palette, a.palette.size()) == 0) {
    // The same palette: only pixels of other indices can differ, and only
    // where those indices' colours do.
    const uint8_t* x = a.pixels.data();
    for (size_t i = 0; i < n; ++i)
      if (x[i] != p.pixels[i] &&
          std::memcmp(p.palette + size_t(x[i]) * 3, p.palette + size_t(p.pixels[i]) * 3, 3) != 0)
        return false;
    return true;
  }
  const uint8_t* rgb = a.rgb.data();
  for (size_t i = 0; i < n; ++i, rgb += 3)
    if (std::memcmp(rgb, p.palette + size_t(p.pixels[i]) * 3, 3) != 0) return false;
  return true;
}

}  // namespace

bool Planner::Add(const PictureView& p) {
  if (!p.pixels || !p.palette || p.width <= 0 || p.height <= 0) return false;
  if (counts_.pictures > 0 && (p.width != width_ || p.height != height_)) return false;
  width_ = p.width;
  height_ = p.height;
  ++counts_.pictures;
  counts_.milliseconds += p.milliseconds;
  if (has_pending_ && SameShown(pending_, p)) {
    total_ms_ += p.milliseconds;
    ++counts_.merged_equal;
    return true;
  }
  if (has_pending_ && !Decide(false)) return false;
  Fill(pending_, p);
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
  if (has_held_ && held_.rgb == pending_.rgb) {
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
