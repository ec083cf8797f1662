// Animated GIF: giflib writes the file's blocks, our own LZW (export/lzw.h)
// the pictures' codes.
//
// The frames are held until the end (or until they fill kHeld bytes) so that
// the global colour table can be the colours the pictures use, at most 256:
// the colours of the frames whose local tables it saves most, in an order
// that gives low indices to the colours of the frames that draw few (each
// frame's LZW code size is the smallest that holds the indices it writes,
// not the table's).  After the first frame only the rectangle whose colours
// changed is written, over the frame before (disposal: none).  Its
// unchanged pixels may be the transparent index or their own colour: the
// LZW follows every string either makes, and a string's first pixel is
// whichever makes the longer string, or what gives the fewest runs.  A
// frame is tried with the global table (unchanged pixels open, and as their
// own colours), and with a table of its own colours where the global one
// lacks some or would take a larger code size; the ways to encode each race
// over the whole of a small rectangle, over bands of rows spread over a
// large one, and the one that writes the fewest bytes (the table's counted)
// is written.
//
// With a key colour (a palette index shown transparent in every picture), a
// pixel that was shown and becomes transparent cannot be drawn over: the
// frame before it is then disposed to the background (transparent) over a
// rectangle that covers it, and the new frame draws what that cleared.
//
// Delays are in hundredths; one longer than the 16-bit field holds goes on
// in frames of a single transparent pixel.
#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "export/encoders.h"
#include "export/lzw.h"

namespace zexport {
Rules GifRules() { return Rules{10, 2}; }

namespace {

constexpr uint64_t kLongestDelay = 65535;
constexpr size_t kHeld = size_t(128) << 20;  // frames held before the table is chosen
// A rectangle of more pixels than this is raced over bands of its rows.
constexpr size_t kRaceWhole = 16384;
constexpr size_t kBand = 4;
constexpr size_t kEvery = 8;  // one band of rows in so many

int ToOutput(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Output*>(gif->UserData);
  return out->Write(data, size_t(n)) ? n : 0;
}

int NoOutput(GifFileType*, const GifByteType*, int n) { return n; }

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

// What a pixel of a frame's rectangle asks of its index.
enum : uint8_t {
  kDraw = 0,   // its own colour
  kSame = 1,   // shows what is there already: its colour or transparent
  kClear = 2,  // transparent (the key colour)
};

// A frame as held: its rectangle's palette indices and what each must show.
struct Held {
  Rect rect;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> state;  // kDraw, kSame, kClear per pixel
  std::array<uint8_t, 768> palette{};
  uint64_t delay = 0;
  bool dispose = false;  // cleared to transparent after it is shown
  bool pause = false;    // nothing drawn: a frame of one transparent pixel
};

uint32_t Rgb(const uint8_t* c) { return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]); }

int Bits(size_t colours) {
  int b = 1;
  while ((size_t(1) << b) < colours) ++b;
  return b;
}

// GIF's framing of a code stream: the code size, sub-blocks of at most 255
// bytes with their lengths, the terminator.
uint64_t Framed(size_t codes) { return 1 + codes + (codes + 254) / 255 + 1; }

// The colours a frame draws (numbered over the whole file), and how many.
struct Set {
  std::vector<int> colours;  // ascending
  uint64_t weight = 0;       // pixels drawn
  uint64_t area = 0;         // pixels of its rectangle
  bool done = false;
};

// About how many bits `codes` LZW codes take at `code_size`: each code as
// wide as the table is large then, the table cleared when full.  A smaller
// code size saves a bit on the codes written while the table is small, and
// again after each clear.
uint64_t LzwBits(int code_size, uint64_t codes) {
  const uint64_t first = (uint64_t(1) << code_size) + 2;
  const uint64_t per_table = 4096 - first;
  const auto part = [&](uint64_t n) {
    uint64_t bits = 0, next = first;
    for (int w = code_size + 1; n > 0; ++w) {
      const uint64_t fit =
          w >= 12 ? n : std::min(n, (uint64_t(1) << w) + 1 - std::min(next, (uint64_t(1) << w) + 1));
      bits += fit * uint64_t(std::min(w, 12));
      n -= fit;
      next += fit;
    }
    return bits;
  };
  return (codes / per_table) * part(per_table) + part(codes % per_table);
}

// The order of the global table's colours, improved by swaps: each frame
// takes the code size its highest index needs (and one index more, for
// transparency), and a swap is kept when the bits that estimates over every
// frame drop.  The frames' codes are guessed from their areas.
void Reorder(std::vector<int>& order, const std::vector<Set>& sets, size_t colours) {
  const size_t n = order.size();
  if (n <= 4) return;
  std::vector<int> pos(colours, -1);
  for (size_t i = 0; i < n; ++i) pos[size_t(order[i])] = int(i);
  struct Group {
    std::vector<int> colours;
    uint64_t bits[9] = {};  // by code size
    int top = 0;            // highest position
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> seen;
  for (const Set& set : sets) {
    if (set.colours.empty()) continue;
    bool in = true;
    for (int c : set.colours) in = in && pos[size_t(c)] >= 0;
    if (!in) continue;
    const std::string key(reinterpret_cast<const char*>(set.colours.data()),
                          set.colours.size() * sizeof(int));
    auto [it, fresh] = seen.emplace(key, groups.size());
    if (fresh) groups.push_back(Group{set.colours, {}, 0});
    Group& g = groups[it->second];
    const uint64_t codes = std::max<uint64_t>(1, set.area / 8);
    for (int m = 2; m <= 8; ++m) g.bits[m] += LzwBits(m, codes);
  }
  if (groups.empty()) return;
  std::vector<std::vector<int>> of(colours);  // colour: the groups that draw it
  for (size_t g = 0; g < groups.size(); ++g)
    for (int c : groups[g].colours) of[size_t(c)].push_back(int(g));
  // A transparent index fits below the highest one where the colours leave
  // a gap, else it is one more; a frame of all 256 colours has none, and
  // GIF's codes are never wider than 8 bits.
  const auto size_of = [](const Group& g, int top) {
    const size_t need = size_t(top) + (g.colours.size() > size_t(top) ? 2 : 1);
    return std::min(8, std::max(2, Bits(need)));
  };
  const auto top_of = [&](const Group& g) {
    int t = 0;
    for (int c : g.colours) t = std::max(t, pos[size_t(c)]);
    return t;
  };
  for (Group& g : groups) g.top = top_of(g);
  const auto total = [&] {
    uint64_t t = 0;
    for (const Group& g : groups) t += g.bits[size_of(g, g.top)];
    return t;
  };
  // A frame's colours moved to the front together, kept where the bits
  // drop: a swap alone cannot bring a set of colours under a power of two
  // when each of them moved pushes another over it.
  if (groups.size() <= 256) {
    std::vector<int> tried(n), was = order;
    std::vector<char> in(colours);
    uint64_t now = total();
    for (const Group& g : groups) {
      std::vector<int> front(g.colours);
      std::sort(front.begin(), front.end(), [&](int a, int b) { return pos[size_t(a)] < pos[size_t(b)]; });
      for (int c : front) in[size_t(c)] = 1;
      size_t k = 0;
      for (int c : front) tried[k++] = c;
      for (int c : order)
        if (!in[size_t(c)]) tried[k++] = c;
      for (int c : front) in[size_t(c)] = 0;
      was.swap(order);
      order.swap(tried);
      for (size_t i = 0; i < n; ++i) pos[size_t(order[i])] = int(i);
      for (Group& h : groups) h.top = top_of(h);
      const uint64_t then = total();
      if (then < now) {
        now = then;
        tried = was;
        continue;
      }
      tried.swap(order);
      order.swap(was);
      for (size_t i = 0; i < n; ++i) pos[size_t(order[i])] = int(i);
      for (Group& h : groups) h.top = top_of(h);
    }
  }

  // Bounded work: a long file's many colours and frames are swapped less.
  size_t budget = size_t(1) << 20;
  std::vector<std::pair<int, int>> changed;  // group, its top before
  for (int sweep = 0; sweep < 4 && budget > 0; ++sweep) {
    bool better = false;
    for (size_t i = 0; i < n && budget > 0; ++i)
      for (size_t j = i + 1; j < n && budget > 0; ++j) {
        const int a = order[i], b = order[j];
        std::swap(order[i], order[j]);
        pos[size_t(a)] = int(j);
        pos[size_t(b)] = int(i);
        int64_t delta = 0;
        changed.clear();
        for (int c : {a, b})
          for (int gi : of[size_t(c)]) {
            Group& g = groups[size_t(gi)];
            --budget;
            const int top = c == a ? std::max(g.top, int(j)) : (g.top == int(j) ? top_of(g) : g.top);
            if (top == g.top) continue;
            changed.emplace_back(gi, g.top);
            delta += int64_t(g.bits[size_of(g, top)]) - int64_t(g.bits[size_of(g, g.top)]);
            g.top = top;
          }
        if (delta <= 0) {
          better = better || delta < 0;
          continue;
        }
        for (auto it = changed.rbegin(); it != changed.rend(); ++it)
          groups[size_t(it->first)].top = it->second;
        std::swap(order[i], order[j]);
        pos[size_t(a)] = int(i);
        pos[size_t(b)] = int(j);
      }
    if (!better) break;
  }
}

// Which colours the global table holds, at most 256: the frames' sets taken
// in turn by the bytes they save per colour they add, the bytes being the
// local tables of every frame the table then shows (a set that many frames
// draw, or that holds the sets of others, saves more).  The order of the
// colours is chosen after this.
std::vector<bool> Members(const std::vector<Set>& sets, size_t colours) {
  std::vector<bool> member(colours);
  // Beyond these the counting costs more than it saves: every colour in
  // the running, the order alone choosing.
  constexpr size_t kMostColours = 4096, kMostSets = 512;
  const size_t words = (colours + 63) / 64;
  struct Group {
    std::vector<uint64_t> bits;
    size_t size = 0;
    uint64_t saves = 0;  // bytes of local tables, over every frame of the set
    bool in = false, out = false;
  };
  std::vector<Group> groups;
  if (colours <= kMostColours) {
    std::unordered_map<std::string, size_t> seen;
    for (const Set& set : sets) {
      std::vector<uint64_t> bits(words);
      for (int c : set.colours) bits[size_t(c) / 64] |= uint64_t(1) << (c % 64);
      const std::string key(reinterpret_cast<const char*>(bits.data()), words * 8);
      auto [it, fresh] = seen.emplace(key, groups.size());
      if (fresh) groups.push_back(Group{std::move(bits), set.colours.size(), 0, false, false});
      // A local table holds the colours and a transparent index.
      groups[it->second].saves += 3 * (uint64_t(1) << Bits(set.colours.size() + 1));
    }
  }
  if (groups.empty() || groups.size() > kMostSets) {
    member.assign(colours, true);
    return member;
  }
  std::vector<uint64_t> held(words), with(words);
  size_t count = 0;
  for (;;) {
    size_t pick = groups.size();
    double pick_score = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
      Group& a = groups[g];
      if (a.in || a.out) continue;
      size_t fresh = 0;
      for (size_t w = 0; w < words; ++w) {
        with[w] = held[w] | a.bits[w];
        fresh += size_t(__builtin_popcountll(a.bits[w] & ~held[w]));
      }
      if (count + fresh > 256) {
        a.out = true;
        continue;
      }
      uint64_t saves = 0;
      for (const Group& b : groups) {
        if (b.in || b.out) continue;
        bool inside = true;
        for (size_t w = 0; w < words && inside; ++w) inside = (b.bits[w] & ~with[w]) == 0;
        if (inside) saves += b.saves;
      }
      const double score = double(saves) / double(std::max<size_t>(1, fresh));
      if (pick == groups.size() || score > pick_score) {
        pick = g;
        pick_score = score;
      }
    }
    if (pick == groups.size()) break;
    for (size_t w = 0; w < words; ++w) {
      count += size_t(__builtin_popcountll(groups[pick].bits[w] & ~held[w]));
      held[w] |= groups[pick].bits[w];
    }
    for (Group& b : groups) {
      bool inside = true;
      for (size_t w = 0; w < words && inside; ++w) inside = (b.bits[w] & ~held[w]) == 0;
      b.in = b.in || inside;
    }
  }
  for (size_t c = 0; c < colours; ++c) member[c] = (held[c / 64] >> (c % 64)) & 1;
  return member;
}

class GifEncoder : public Encoder {
 public:
  GifEncoder(Output* out, uint32_t plays) : out_(out), plays_(plays) {}
  ~GifEncoder() override {
    int e = 0;
    if (gif_) EGifCloseFile(gif_, &e);
  }

  int error() const override { return error_; }

  bool Add(const Frame& f) override {
    if (width_ == 0) {
      width_ = f.width;
      height_ = f.height;
      key_ = f.key;
      canvas_.assign(size_t(width_) * size_t(height_) * 3, 0);
      clear_.assign(size_t(width_) * size_t(height_), 1);
    }
    if (f.width != width_ || f.height != height_) return Fail(EINVAL);
    if (key_ >= 0) ClearUnder(f);
    Held h;
    h.delay = f.duration;
    std::memcpy(h.palette.data(), f.palette.data(), h.palette.size());
    h.rect = first_ ? Rect{0, 0, width_, height_} : Changed(f);
    if (h.rect.width == 0) {
      h.pause = true;
    } else {
      Cut(f, h);
      Count(h);
    }
    first_ = false;
    held_bytes_ += h.pixels.size() * 2 + sizeof h;
    held_.push_back(std::move(h));
    // The last frame stays: the next may need it disposed.
    if (key_ >= 0) last_pixels_ = f.pixels;
    if (held_bytes_ > kHeld && !Flush(held_.size() - 1)) return false;
    return true;
  }

  bool Finish() override {
    if (width_ == 0) return true;  // no frame: nothing to finish
    if (!Flush(held_.size())) return false;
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

  bool IsKey(const Frame& f, size_t at) const { return key_ >= 0 && f.pixels[at] == key_; }

  // Pixels shown by now that this frame makes transparent: the frame
  // before is disposed over a rectangle that holds them all.
  void ClearUnder(const Frame& f) {
    if (held_.empty()) return;
    int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        const size_t at = size_t(y) * size_t(width_) + size_t(x);
        if (clear_[at] || !IsKey(f, at)) continue;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
    if (x1 < 0) return;
    Held& h = held_.back();
    Rect r{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    if (!h.pause) {
      const int l = std::min(r.left, h.rect.left), t = std::min(r.top, h.rect.top);
      const int rr = std::max(r.left + r.width, h.rect.left + h.rect.width);
      const int b = std::max(r.top + r.height, h.rect.top + h.rect.height);
      r = Rect{l, t, rr - l, b - t};
    }
    // The wider rectangle's new pixels show what was there already.
    Held wide = h;
    wide.pause = false;
    wide.dispose = true;
    wide.rect = r;
    wide.pixels.assign(size_t(r.width) * size_t(r.height), 0);
    wide.state.assign(wide.pixels.size(), kSame);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const int ax = r.left + x, ay = r.top + y;
        const size_t at = size_t(ay) * size_t(width_) + size_t(ax);
        const size_t k = size_t(y) * size_t(r.width) + size_t(x);
        wide.pixels[k] = last_pixels_[at];
        if (clear_[at]) wide.state[k] = kClear;
        if (!h.pause && ax >= h.rect.left && ax < h.rect.left + h.rect.width && ay >= h.rect.top &&
            ay < h.rect.top + h.rect.height) {
          const size_t hk = size_t(ay - h.rect.top) * size_t(h.rect.width) + size_t(ax - h.rect.left);
          wide.state[k] = h.state[hk];
        }
      }
    if (!h.pause) Uncount(h);
    h = std::move(wide);
    Count(h);
    for (int y = 0; y < r.height; ++y)
      std::fill_n(clear_.begin() + ptrdiff_t(size_t(r.top + y) * size_t(width_) + size_t(r.left)), r.width,
                  uint8_t(1));
  }

  // The smallest rectangle holding every pixel that shows something else
  // than the canvas does.
  Rect Changed(const Frame& f) const {
    int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    for (int y = 0; y < height_; ++y) {
      const size_t row = size_t(y) * size_t(width_);
      const uint8_t* a = &canvas_[row * 3];
      const uint8_t* b = &f.rgb[row * 3];
      int l = -1, r = -1;
      if (key_ < 0) {
        if (std::memcmp(a, b, size_t(width_) * 3) == 0) continue;
        l = 0;
        r = width_ - 1;
        while (std::memcmp(a + l * 3, b + l * 3, 3) == 0) ++l;
        while (std::memcmp(a + r * 3, b + r * 3, 3) == 0) --r;
      } else {
        for (int x = 0; x < width_; ++x)
          if (Differs(f, row + size_t(x))) {
            if (l < 0) l = x;
            r = x;
          }
        if (l < 0) continue;
      }
      y0 = std::min(y0, y);
      y1 = y;
      x0 = std::min(x0, l);
      x1 = std::max(x1, r);
    }
    if (x1 < 0) return Rect{};
    return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }

  bool Differs(const Frame& f, size_t at) const {
    const bool key = IsKey(f, at);
    if (key || clear_[at]) return key != bool(clear_[at]);
    return std::memcmp(&canvas_[at * 3], &f.rgb[at * 3], 3) != 0;
  }

  // The rectangle's indices and states; the canvas as a viewer then shows it.
  void Cut(const Frame& f, Held& h) {
    const Rect& r = h.rect;
    h.pixels.resize(size_t(r.width) * size_t(r.height));
    h.state.resize(h.pixels.size());
    for (int y = 0; y < r.height; ++y) {
      const size_t row = size_t(r.top + y) * size_t(width_) + size_t(r.left);
      const size_t k0 = size_t(y) * size_t(r.width);
      std::memcpy(&h.pixels[k0], &f.pixels[row], size_t(r.width));
      uint8_t* state = &h.state[k0];
      if (key_ < 0) {
        const uint8_t* a = &canvas_[row * 3];
        const uint8_t* b = &f.rgb[row * 3];
        for (int x = 0; x < r.width; ++x, a += 3, b += 3)
          state[x] = (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ? kDraw : kSame;
        if (first_) std::fill_n(state, r.width, kDraw);
      } else {
        for (int x = 0; x < r.width; ++x) {
          const size_t at = row + size_t(x);
          const bool key = IsKey(f, at);
          state[x] = key ? kClear : Differs(f, at) ? kDraw : kSame;
          clear_[at] = key;
        }
      }
      std::memcpy(&canvas_[row * 3], &f.rgb[row * 3], size_t(r.width) * 3);
    }
    if (key_ < 0 && first_) std::fill(clear_.begin(), clear_.end(), uint8_t(0));
  }

  // How many pixels show each colour, for the global table.
  void Tally(const Held& h, int64_t sign) {
    uint64_t n[256] = {};
    for (size_t k = 0; k < h.pixels.size(); ++k)
      if (h.state[k] != kClear) ++n[h.pixels[k]];
    for (int i = 0; i < 256; ++i)
      if (n[i]) uses_[Rgb(&h.palette[size_t(i) * 3])].pixels += sign * int64_t(n[i]);
  }
  void Count(const Held& h) { Tally(h, 1); }
  void Uncount(const Held& h) { Tally(h, -1); }

  // The global table, at most 256 colours, in an order that gives the
  // frames low indices (a frame whose indices are all low takes a smaller
  // code size): frame after frame, the one that adds the fewest colours not
  // yet in the table for the pixels it draws brings them in; a frame that
  // would not fit is left to a table of its own.  The free entries of the
  // last power of two take the colours most shown of the rest.
  bool Start() {
    std::unordered_map<uint32_t, int> id;  // colour: its number here
    std::vector<uint32_t> colour;
    std::vector<int64_t> shown;
    for (const auto& [rgb, u] : uses_)
      if (u.pixels > 0) {
        id[rgb] = int(colour.size());
        colour.push_back(rgb);
        shown.push_back(u.pixels);
      }
    std::vector<Set> sets;
    for (const Held& h : held_) {
      if (h.pause) continue;
      uint64_t drawn[256] = {};
      for (size_t k = 0; k < h.pixels.size(); ++k)
        if (h.state[k] == kDraw) ++drawn[h.pixels[k]];
      Set set;
      set.area = h.pixels.size();
      for (int i = 0; i < 256; ++i)
        if (drawn[i]) {
          set.colours.push_back(id.at(Rgb(&h.palette[size_t(i) * 3])));
          set.weight += drawn[i];
        }
      std::sort(set.colours.begin(), set.colours.end());
      set.colours.erase(std::unique(set.colours.begin(), set.colours.end()), set.colours.end());
      sets.push_back(std::move(set));
    }
    // The frames that draw most are weighed; a long file's others only
    // fill what is left.
    constexpr size_t kWeighed = 1024;
    if (sets.size() > kWeighed) {
      std::stable_sort(sets.begin(), sets.end(),
                       [](const Set& a, const Set& b) { return a.weight > b.weight; });
      sets.resize(kWeighed);
    }
    // The table's colours first, then their order.
    const std::vector<bool> member = Members(sets, colour.size());
    for (Set& set : sets)
      for (int c : set.colours) set.done = set.done || !member[size_t(c)];
    std::vector<bool> placed(colour.size());
    std::vector<int> order;
    for (;;) {
      Set* pick = nullptr;
      size_t pick_new = 0;
      for (Set& set : sets) {
        if (set.done) continue;
        size_t fresh = 0;
        for (int c : set.colours) fresh += !placed[size_t(c)];
        if (fresh == 0 || order.size() + fresh > 256) {
          set.done = true;
          continue;
        }
        // Fewest new colours, then most pixels drawn.
        if (!pick || fresh < pick_new || (fresh == pick_new && set.weight > pick->weight)) {
          pick = &set;
          pick_new = fresh;
        }
      }
      if (!pick) break;
      pick->done = true;
      for (int c : pick->colours)
        if (!placed[size_t(c)]) {
          placed[size_t(c)] = true;
          order.push_back(c);
        }
    }
    std::vector<int> rest;
    for (size_t c = 0; c < colour.size(); ++c)
      if (!placed[c]) rest.push_back(int(c));
    std::stable_sort(rest.begin(), rest.end(),
                     [&](int a, int b) { return shown[size_t(a)] > shown[size_t(b)]; });
    const size_t room =
        order.empty() ? std::min<size_t>(256, rest.size()) : (size_t(1) << Bits(order.size())) - order.size();
    for (size_t i = 0; i < rest.size() && i < room; ++i) order.push_back(rest[i]);
    Reorder(order, sets, colour.size());
    std::vector<std::pair<int64_t, uint32_t>> by;
    for (int c : order) by.emplace_back(shown[size_t(c)], colour[size_t(c)]);
    if (by.empty()) by.emplace_back(0, 0);
    global_size_ = size_t(1) << Bits(by.size());
    global_used_ = by.size();
    GifColorType colours[256] = {};
    for (size_t i = 0; i < by.size(); ++i) {
      const uint32_t c = by[i].second;
      global_index_[c] = int(i);
      colours[i] = GifColorType{GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)};
    }
    int e = 0;
    gif_ = out_ ? EGifOpen(out_, &ToOutput, &e) : EGifOpen(nullptr, &NoOutput, &e);
    if (!gif_) return Fail(ENOMEM);
    EGifSetGifVersion(gif_, true);
    ColorMapObject* map = GifMakeMapObject(int(global_size_), colours);
    if (!map) return Fail(ENOMEM);
    const bool ok = EGifPutScreenDesc(gif_, width_, height_, 8, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    if (!ok) return Fail(gif_);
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

  // Writes the first `n` frames held.
  bool Flush(size_t n) {
    if (!gif_ && !Start()) return false;
    for (size_t i = 0; i < n; ++i) {
      Held& h = held_[i];
      if (h.pause ? !Pause(h.delay) : !Put(h)) return false;
      held_bytes_ -= h.pixels.size() * 2 + sizeof h;
    }
    held_.erase(held_.begin(), held_.begin() + ptrdiff_t(n));
    return true;
  }

  // The frame as written: its table, its code size, its codes.
  struct Candidate {
    bool local = false;
    size_t table = 0;  // entries, a power of two
    GifColorType colours[256] = {};
    int transparent = NO_TRANSPARENT_COLOR;
    int code_size = 2;
    std::vector<uint8_t> codes;
  };

  // The indices of a frame for one table: the code size they need, where
  // unchanged pixels may be either of two indices, and the choice between
  // those that makes the fewest runs.
  struct Base {
    bool local = false, plain = false;
    size_t table = 0;
    int lut[256] = {};  // palette index to table index, -1 absent
    int transparent = NO_TRANSPARENT_COLOR;
    int code_size = 2;
    int limit = 256;  // unchanged pixels of an index from here on: transparent only
    std::vector<uint8_t> value, flexible, prefer;
    bool any_flexible = false;
    std::vector<uint8_t> sample_value, sample_flexible, sample_prefer;  // a large rectangle's bands
  };

  // One way to encode a base: raced against the others.
  struct Plan {
    size_t base = 0;
    // An unchanged pixel that starts a string: as `prefer`, or whichever
    // of its two indices makes the longer string.
    bool prefer = false;
  };

  // What a frame's pixels use, by palette index.
  struct Uses {
    bool drawn[256] = {};
    bool same[256] = {};
    bool any_same = false, any_clear = false;
    // Disposed after it is shown: a transparent index too, which readers
    // that clear to the disposing frame's transparent colour ask for.
    bool dispose = false;
  };

  // A base for `h` through `lut`; `plain`: unchanged pixels as their own
  // colour.  None when the table cannot show this frame.
  void AddBase(const Uses& u, const int* lut, size_t table, bool local, bool plain) {
    bool used[256] = {};
    int top = 0;
    for (int i = 0; i < 256; ++i) {
      if (!u.drawn[i] && !(plain && u.same[i])) continue;
      if (lut[i] < 0) return;
      used[lut[i]] = true;
      top = std::max(top, lut[i]);
    }
    if (plain && u.any_clear) return;
    const bool open = u.any_same && !plain;
    int transparent = NO_TRANSPARENT_COLOR;
    if (open || u.any_clear || u.dispose) {
      // The lowest index no drawn pixel uses (low indices keep the code
      // size down).
      for (size_t i = 0; i < table && transparent < 0; ++i)
        if (!used[i]) transparent = int(i);
      if (transparent < 0) return;
      top = std::max(top, transparent);
    }
    int top_same = 0;
    if (open)
      for (int i = 0; i < 256; ++i)
        if (u.same[i] && lut[i] >= 0) top_same = std::max(top_same, lut[i]);
    // The code size holds the indices written, which may be fewer than the
    // table's (a local table's size is its code size).  Unchanged pixels of
    // a colour past what the others need may be written transparent only,
    // for a smaller code size: a base of its own.
    const int floor = local ? std::max(2, Bits(table)) : 2;
    const int wide = std::max(floor, Bits(size_t(std::max(top, top_same)) + 1));
    const int narrow = std::max(floor, Bits(size_t(top) + 1));
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1 && narrow == wide) break;
      if (bases_used_ == bases_.size()) bases_.emplace_back();
      Base& b = bases_[bases_used_++];
      b.local = local;
      b.plain = plain;
      b.table = table;
      std::copy(lut, lut + 256, b.lut);
      b.transparent = transparent;
      b.code_size = pass == 0 ? wide : narrow;
      b.limit = pass == 0 ? 256 : 1 << narrow;
      b.any_flexible = open;
    }
  }

  // The base's indices for pixels [from, to).
  void Fill(Base& b, const Held& h, size_t from, size_t to) {
    const size_t n = h.pixels.size();
    b.value.resize(n);
    b.flexible.resize(b.any_flexible ? n : 0);
    b.prefer.resize(b.any_flexible ? n : 0);
    const uint8_t t = uint8_t(b.transparent < 0 ? 0 : b.transparent);
    const uint8_t* pix = h.pixels.data();
    const uint8_t* state = h.state.data();
    uint8_t* value = b.value.data();
    if (!b.any_flexible) {
      for (size_t k = from; k < to; ++k) value[k] = state[k] == kClear ? t : uint8_t(b.lut[pix[k]]);
      return;
    }
    uint8_t* flexible = b.flexible.data();
    for (size_t k = from; k < to; ++k) {
      const int v = b.lut[pix[k]];
      const uint8_t s = state[k];
      // Unchanged, of a colour the table has within the code size: either.
      const bool open = s == kSame && v >= 0 && v < b.limit && v != t;
      value[k] = s == kDraw || open ? uint8_t(v) : t;
      flexible[k] = open;
    }
  }

  // For each unchanged pixel in [from, to), its colour or the transparent
  // index, whichever makes the fewest runs of equal indices read as LZW
  // reads them (an exact minimum over the part: two states per pixel).
  void FewestRuns(Base& b, size_t from, size_t to) {
    if (from >= to) return;
    const uint8_t transparent = uint8_t(b.transparent);
    const uint8_t* value = b.value.data();
    const uint8_t* flexible = b.flexible.data();
    from_.resize(b.value.size());
    const uint32_t kNever = UINT32_MAX / 2;
    uint32_t cost0 = 0, cost1 = flexible[from] ? 0 : kNever;  // ending in its value, or transparent
    for (size_t k = from + 1; k < to; ++k) {
      const uint8_t v = value[k], pv = value[k - 1];
      // To its value: from the last pixel's value or its transparent.
      const uint32_t a0 = cost0 + (pv != v), b0 = cost1 + (transparent != v);
      uint8_t from_bits = b0 <= a0 ? 1 : 0;
      const uint32_t n0 = b0 <= a0 ? b0 : a0;
      uint32_t n1 = kNever;
      if (flexible[k]) {
        const uint32_t a1 = cost0 + (pv != transparent), b1 = cost1;
        // Ties go to transparent.
        from_bits |= b1 <= a1 ? 2 : 0;
        n1 = b1 <= a1 ? b1 : a1;
      }
      from_[k] = from_bits;
      cost0 = n0;
      cost1 = n1;
    }
    int o = cost1 <= cost0 ? 1 : 0;
    uint8_t* prefer = b.prefer.data();
    for (size_t k = to; k-- > from;) {
      prefer[k] = o ? transparent : value[k];
      if (k > from) o = (from_[k] >> o) & 1;
    }
  }

  // Every plan over the first part of the rectangle, the one that writes
  // the fewest bytes for it alone to the end (a small rectangle: every
  // plan to the end).
  // The codes of `p` at `code_size` into `out`.  `pair`: a full table both
  // kept and cleared at once, the smaller (the two are one encode up to
  // the first time the table is full).
  void Encode(const LzwPixels& p, int code_size, bool pair, std::vector<uint8_t>& out) {
    Lzw& a = *lzws_[0];
    Lzw& b = *lzws_[1];
    a.Start(code_size, p, pair);
    if (pair) a.PauseAtFill();
    a.Run(p.n);
    if (!a.paused()) {
      a.Finish();
      a.Take(out);
      return;
    }
    b.ClearedFrom(a);
    a.Run(p.n);
    b.Run(p.n);
    a.Finish();
    b.Finish();
    (a.bits() <= b.bits() ? a : b).Take(out);
  }

  // The pixels of a plan: the base's arrays, or their sample.
  LzwPixels Pixels(const Base& b, const Plan& pl, bool sample, size_t n) const {
    LzwPixels p;
    p.value = sample ? b.sample_value.data() : b.value.data();
    if (b.any_flexible) p.flexible = sample ? b.sample_flexible.data() : b.flexible.data();
    if (pl.prefer) p.root = sample ? b.sample_prefer.data() : b.prefer.data();
    p.either = b.any_flexible && !pl.prefer;
    p.alt = uint8_t(b.transparent < 0 ? 0 : b.transparent);
    p.n = n;
    return p;
  }

  // Every plan, the one that writes the fewest bytes goes in the file.  A
  // small rectangle races whole; a large one over bands of its rows spread
  // over all of it (a quarter of the rows, in bands of kBand), and only the
  // winner is encoded whole: the first rows alone chose badly where the
  // picture's parts differ (a frame whose unchanged pixels are below).
  bool Race(const Held& h, Candidate& best) {
    const size_t n = h.pixels.size();
    plans_.clear();
    for (size_t i = 0; i < bases_used_; ++i) {
      plans_.push_back(Plan{i, false});
      if (bases_[i].any_flexible) plans_.push_back(Plan{i, true});
    }
    if (plans_.empty()) return false;
    while (lzws_.size() < 2) lzws_.push_back(std::make_unique<Lzw>());
    const size_t w = size_t(h.rect.width), rows = size_t(h.rect.height);
    const bool whole = n <= kRaceWhole || rows < 2 * kEvery * kBand;
    size_t sampled = n;
    for (size_t i = 0; i < bases_used_; ++i) {
      Base& b = bases_[i];
      if (whole) {
        Fill(b, h, 0, n);
        if (b.any_flexible) FewestRuns(b, 0, n);
        continue;
      }
      for (size_t y = 0; y + kBand <= rows; y += kEvery * kBand) {
        Fill(b, h, y * w, (y + kBand) * w);
        if (b.any_flexible) FewestRuns(b, y * w, (y + kBand) * w);
      }
      b.sample_value.clear();
      b.sample_flexible.clear();
      b.sample_prefer.clear();
      const auto take = [&](std::vector<uint8_t>& to, const std::vector<uint8_t>& from, size_t y) {
        to.insert(to.end(), from.begin() + ptrdiff_t(y * w), from.begin() + ptrdiff_t((y + kBand) * w));
      };
      for (size_t y = 0; y + kBand <= rows; y += kEvery * kBand) {
        take(b.sample_value, b.value, y);
        if (!b.any_flexible) continue;
        take(b.sample_flexible, b.flexible, y);
        take(b.sample_prefer, b.prefer, y);
      }
      sampled = b.sample_value.size();
    }
    while (codes_.size() < plans_.size()) codes_.emplace_back();
    size_t win = 0;
    double win_cost = 0;
    for (size_t k = 0; k < plans_.size(); ++k) {
      const Plan& pl = plans_[k];
      const Base& b = bases_[pl.base];
      Encode(Pixels(b, pl, !whole, sampled), b.code_size, !b.any_flexible, codes_[k]);
      const double cost = double(Framed(size_t(double(codes_[k].size()) * double(n) / double(sampled)))) +
                          double(b.local ? b.table * 3 : 0);
      if (k == 0 || cost < win_cost) {
        win = k;
        win_cost = cost;
      }
    }
    const Base& b = bases_[plans_[win].base];
    if (whole) {
      std::swap(best.codes, codes_[win]);
    } else {
      Base& full = bases_[plans_[win].base];
      Fill(full, h, 0, n);
      if (plans_[win].prefer) FewestRuns(full, 0, n);
      Encode(Pixels(b, plans_[win], false, n), b.code_size, !b.any_flexible, best.codes);
    }
    best.local = b.local;
    best.table = b.table;
    best.transparent = b.transparent;
    best.code_size = b.code_size;
    return true;
  }

  bool Put(const Held& h) {
    Uses u;
    for (size_t k = 0; k < h.pixels.size(); ++k) {
      const uint8_t s = h.state[k];
      if (s == kDraw)
        u.drawn[h.pixels[k]] = true;
      else if (s == kSame)
        u.same[h.pixels[k]] = true;
      else
        u.any_clear = true;
    }
    for (int i = 0; i < 256; ++i) u.any_same |= u.same[i];
    u.dispose = h.dispose;
    // The global table's indices for this frame's palette.
    int glut[256];
    for (int i = 0; i < 256; ++i) {
      const auto it = global_index_.find(Rgb(&h.palette[size_t(i) * 3]));
      glut[i] = it == global_index_.end() ? -1 : it->second;
    }
    bases_used_ = 0;
    AddBase(u, glut, global_size_, false, false);
    const bool global = bases_used_ > 0;
    if (u.any_same) AddBase(u, glut, global_size_, false, true);
    // A table of the frame's own colours: where the global one lacks some,
    // or where it would be a smaller one.  Unchanged pixels of a colour it
    // lacks are transparent.
    int llut[256];
    std::fill_n(llut, 256, -1);
    std::unordered_map<uint32_t, int> own;
    size_t drawn = 0;
    GifColorType colours[256] = {};
    for (int i = 0; i < 256; ++i) {
      if (!u.drawn[i]) continue;
      const uint32_t c = Rgb(&h.palette[size_t(i) * 3]);
      auto [it, fresh] = own.emplace(c, int(drawn));
      if (fresh) colours[drawn++] = GifColorType{GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)};
      llut[i] = it->second;
    }
    // Unchanged pixels of the frame's own colours keep their index.
    for (int i = 0; i < 256; ++i)
      if (u.same[i] && llut[i] < 0)
        if (const auto it = own.find(Rgb(&h.palette[size_t(i) * 3])); it != own.end()) llut[i] = it->second;
    const bool open = u.any_same || u.any_clear || u.dispose;
    const size_t local_size = size_t(1) << Bits(std::max<size_t>(1, drawn + (open ? 1 : 0)));
    // Where a global base writes no wider codes, a table of its own saves
    // nothing and costs its bytes.
    int global_code = 9;
    for (size_t i = 0; i < bases_used_; ++i) global_code = std::min(global_code, bases_[i].code_size);
    if ((!global || (local_size < global_size_ && std::max(2, Bits(local_size)) < global_code)) &&
        local_size <= 256)
      AddBase(u, llut, local_size, true, false);
    if (bases_used_ == 0 && !u.any_clear) {
      // 256 colours drawn and unchanged pixels beside them: no index is left
      // for transparency, so the unchanged pixels are written as their own
      // colours, when the table holds those too.
      for (int i = 0; i < 256 && drawn <= 256; ++i) {
        if (!u.same[i] || llut[i] >= 0) continue;
        const uint32_t c = Rgb(&h.palette[size_t(i) * 3]);
        auto [it, fresh] = own.emplace(c, int(drawn));
        if (fresh && drawn < 256)
          colours[drawn] = GifColorType{GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)};
        if (fresh) ++drawn;
        llut[i] = it->second;
      }
      if (drawn <= 256) AddBase(u, llut, size_t(1) << Bits(std::max<size_t>(2, drawn)), true, true);
    }
    Candidate& best = best_;
    if (!Race(h, best)) return Fail(EINVAL);
    if (best.local) std::copy(colours, colours + 256, best.colours);
    if (!h.dispose)
      return Write(h, best, std::min(h.delay, kLongestDelay)) &&
             (h.delay > kLongestDelay ? Pause(h.delay - kLongestDelay) : true);
    // Cleared only once its whole time is over: drawn again for each part.
    Held again = h;
    again.dispose = false;
    uint64_t left = h.delay;
    for (; left > kLongestDelay; left -= kLongestDelay)
      if (!Write(again, best, kLongestDelay)) return false;
    return Write(h, best, left);
  }

  bool Write(const Held& h, const Candidate& c, uint64_t delay) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = h.dispose ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = int(delay);
    gcb.TransparentColor = c.transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ColorMapObject* map = c.local ? GifMakeMapObject(int(c.table), c.colours) : nullptr;
    if (c.local && !map) return Fail(ENOMEM);
    // giflib drops the copy it keeps of the last local table, unfreed, when
    // an image without one follows.
    if (!map && gif_->Image.ColorMap) {
      GifFreeMapObject(gif_->Image.ColorMap);
      gif_->Image.ColorMap = nullptr;
    }
    // giflib writes the code size of the table the image uses: for the
    // global one, the size this image's codes need.
    ColorMapObject* screen = gif_->SColorMap;
    const int screen_bits = screen ? screen->BitsPerPixel : 0;
    if (!map && screen) screen->BitsPerPixel = c.code_size;
    bool ok =
        EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK &&
        EGifPutImageDesc(gif_, h.rect.left, h.rect.top, h.rect.width, h.rect.height, false, map) == GIF_OK;
    if (screen) screen->BitsPerPixel = screen_bits;
    if (map) GifFreeMapObject(map);
    // giflib wrote the code size; the codes go in sub-blocks.
    GifByteType block[256];
    for (size_t at = 0; ok && at < c.codes.size(); at += 255) {
      const size_t len = std::min<size_t>(255, c.codes.size() - at);
      block[0] = GifByteType(len);
      std::memcpy(block + 1, c.codes.data() + at, len);
      ok = (at == 0 ? EGifPutCode(gif_, 0, block) : EGifPutCodeNext(gif_, block)) == GIF_OK;
    }
    ok = ok && EGifPutCodeNext(gif_, nullptr) == GIF_OK;
    return ok ? true : Fail(gif_);
  }

  // The canvas stays as it is for `delay` more: frames of one transparent
  // pixel.
  bool Pause(uint64_t delay) {
    Held dot;
    dot.rect = Rect{0, 0, 1, 1};
    Candidate c;
    c.transparent = 0;
    const uint8_t zero = 0;
    LzwPixels p;
    p.value = &zero;
    p.n = 1;
    c.code_size = 2;
    lzw_.Encode(c.code_size, p, c.codes);
    while (delay > 0) {
      const uint64_t d = std::min(delay, kLongestDelay);
      if (!Write(dot, c, d)) return false;
      delay -= d;
    }
    return true;
  }

  Output* out_;
  uint32_t plays_;
  GifFileType* gif_ = nullptr;
  bool first_ = true;
  int width_ = 0, height_ = 0;
  int key_ = -1;                 // the palette index shown transparent, or -1
  std::vector<uint8_t> canvas_;  // RGB, as shown after the last frame
  std::vector<uint8_t> clear_;   // 1 where the canvas is transparent
  std::vector<uint8_t> last_pixels_;
  std::vector<Held> held_;
  size_t held_bytes_ = 0;
  struct Use {
    int64_t pixels = 0;
  };
  std::unordered_map<uint32_t, Use> uses_;  // by RGB
  std::unordered_map<uint32_t, int> global_index_;
  size_t global_size_ = 0, global_used_ = 0;
  Lzw lzw_;  // single pixels
  std::vector<Base> bases_;
  size_t bases_used_ = 0;
  std::vector<Plan> plans_;
  std::vector<std::vector<uint8_t>> codes_;  // each plan's, when raced whole
  std::vector<std::unique_ptr<Lzw>> lzws_;
  std::vector<uint8_t> from_;
  Candidate best_;
  int error_ = 0;
};

}  // namespace

std::unique_ptr<Encoder> MakeGifEncoder(Output* out, uint32_t plays) {
  return std::make_unique<GifEncoder>(out, plays);
}

}  // namespace zexport
