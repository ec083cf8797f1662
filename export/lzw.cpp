#include "export/lzw.h"

#include <algorithm>

namespace zexport {
namespace {

constexpr int kMaxCode = 4096;  // codes are at most 12 bits
constexpr size_t kLive = 8;     // strings followed at once through flexible pixels

}  // namespace

// A code's children as a row of the table, one entry per symbol (0: none;
// no child is ever code 0).  The entries made are listed and emptied at a
// clear, so the table is empty then without a pass over it (emptying each
// new code's row instead cost more than the encoding).
Lzw::Lzw() : children_(size_t(kMaxCode) << 8) { made_.reserve(kMaxCode); }

void Lzw::Reset() {
  next_ = clear_ + 2;
  width_ = min_ + 1;
  prev_ = -1;
  for (uint32_t at : made_) children_[at] = 0;
  made_.clear();
}

// LSB-first codes into bytes.
void Lzw::Put(int code, int width) {
  acc_ |= uint32_t(code) << nacc_;
  nacc_ += width;
  total_ += uint64_t(width);
  while (nacc_ >= 8) {
    out_.push_back(uint8_t(acc_));
    acc_ >>= 8;
    nacc_ -= 8;
  }
}

// The width a code takes when `after` entries' worth have been made (a
// decoder has made one fewer by then); a clear or the end, which a decoder
// reads after making its entry for the last code, asks with one more.
int Lzw::CodeWidth(int after) {
  while (width_ < 12 && after > (1 << width_)) ++width_;
  return width_;
}

void Lzw::Walk(int root, size_t at, size_t limit, size_t& end, int& code) const {
  const LzwPixels& p = p_;
  const uint16_t* children = children_.data();
  const int shift = shift_;
  int live[kLive], next[kLive];
  size_t nlive = 1;
  live[0] = root;
  size_t i = at;
  while (i < limit) {
    // One string followed through fixed pixels: a load per pixel.
    if (nlive == 1) {
      int c = live[0];
      const uint8_t* flexible = p.flexible;
      for (; i < limit; ++i) {
        if (flexible && flexible[i]) break;
        const int to = children[(size_t(c) << shift) + p.value[i]];
        if (!to) break;
        c = to;
      }
      live[0] = c;
      if (i == limit || !(flexible && flexible[i])) break;
    }
    // Through a pixel of two indices: every string that goes on.
    const int v = p.value[i];
    const bool flex = p.flexible && p.flexible[i] && v != p.alt;
    size_t nn = 0;
    for (size_t k = 0; k < nlive && nn < kLive; ++k) {
      const size_t row = size_t(live[k]) << shift;
      if (const int to = children[row + size_t(v)]) next[nn++] = to;
      if (!flex || nn >= kLive) continue;
      if (const int to = children[row + p.alt]) next[nn++] = to;
    }
    if (nn == 0) break;
    std::copy(next, next + nn, live);
    nlive = nn;
    ++i;
  }
  end = i;
  code = live[0];
}

void Lzw::Make(int code, int symbol) {
  const uint32_t at = uint32_t(code) << shift_ | uint32_t(symbol);
  if (!children_[at]) made_.push_back(at);
  children_[at] = uint16_t(next_++);
}

void Lzw::Start(int min_code_size, const LzwPixels& p, bool defer) {
  out_.clear();
  acc_ = 0;
  nacc_ = 0;
  total_ = 0;
  min_ = min_code_size;
  clear_ = 1 << min_code_size;
  shift_ = min_code_size;
  p_ = p;
  defer_ = defer;
  pause_at_fill_ = paused_ = false;
  pos_ = 0;
  Reset();
  Put(clear_, width_);
  since_ = 0;
  look_at_ = 0;
  start_bits_ = total_;
  ratio_ = 0;
}

void Lzw::Run(size_t until, size_t ready) {
  const LzwPixels& p = p_;
  if (until > p.n) until = p.n;
  ready = std::min(p.n, std::max(ready, until));
  while (pos_ < until) {
    const int v = p.value[pos_];
    const bool flex = p.flexible && p.flexible[pos_] && v != p.alt;
    const bool grows = prev_ >= 0 && next_ < kMaxCode;
    // An unchanged pixel that starts a string: as the caller prefers, or
    // transparent.
    int root = flex ? (p.root ? p.root[pos_] : p.alt) : v;
    // The entry the last string and this one's first pixel make: a decoder
    // makes it on reading this string's code, which may be that entry
    // itself (the last string again, and its first pixel).
    size_t end = 0;
    int code = 0;
    if (flex && p.either) {
      // Either index, whichever string goes further (ties: transparent).
      size_t ends[2];
      int codes[2];
      const int roots[2] = {p.alt, v};
      for (int k = 0; k < 2; ++k) {
        uint16_t* e = grows ? &children_[(size_t(prev_) << shift_) + size_t(roots[k])] : nullptr;
        const uint16_t was = e ? *e : 0;
        if (e) *e = uint16_t(next_);
        Walk(roots[k], pos_ + 1, ready, ends[k], codes[k]);
        if (e) *e = was;
      }
      const int k = ends[1] > ends[0] ? 1 : 0;
      root = roots[k];
      end = ends[k];
      code = codes[k];
      if (grows) Make(prev_, root);
    } else {
      if (grows) Make(prev_, root);
      Walk(root, pos_ + 1, ready, end, code);
    }
    Put(code, CodeWidth(next_));
    since_ += end - pos_;
    pos_ = end;
    prev_ = code;
    if (next_ < kMaxCode || pos_ >= p.n) continue;
    if (defer_) {
      // Kept while the pixels per bit since the last clear do not drop.
      const double now = double(since_) / double(total_ - start_bits_);
      if (look_at_ == 0 && pause_at_fill_ && !paused_) {
        // The first time full: a caller may go on from here both ways.
        paused_ = true;
        ratio_ = now;
        look_at_ = since_ + 4096;
        return;
      }
      if (look_at_ == 0 || since_ < look_at_ || now >= ratio_) {
        if (look_at_ == 0 || since_ >= look_at_) {
          ratio_ = now;
          look_at_ = since_ + 4096;
        }
        continue;
      }
    }
    Put(clear_, 12);
    Reset();
    since_ = 0;
    look_at_ = 0;
    start_bits_ = total_;
  }
}

void Lzw::ClearedFrom(const Lzw& o) {
  p_ = o.p_;
  out_ = o.out_;
  acc_ = o.acc_;
  nacc_ = o.nacc_;
  total_ = o.total_;
  pos_ = o.pos_;
  min_ = o.min_;
  clear_ = o.clear_;
  shift_ = o.shift_;
  defer_ = false;
  pause_at_fill_ = paused_ = false;
  Put(clear_, 12);
  Reset();
  since_ = 0;
  look_at_ = 0;
  start_bits_ = total_;
  ratio_ = 0;
}

void Lzw::Finish() {
  Put(clear_ + 1, CodeWidth(next_ + 1));
  if (nacc_ > 0) out_.push_back(uint8_t(acc_));
  acc_ = 0;
  nacc_ = 0;
}

void Lzw::Encode(int min_code_size, const LzwPixels& pixels, std::vector<uint8_t>& out, bool defer) {
  Start(min_code_size, pixels, defer);
  Run(pixels.n);
  Finish();
  Take(out);
}

}  // namespace zexport
