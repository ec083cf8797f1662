// The picture stream: what a picture is, in one place.  A producer feeds it
// one picture at a time (its size, pixel shape, palette and time): the
// machine's VGA at every wait of the program where its picture may have
// changed, or a producer of its own (PutPicture).  Each is compared with the
// picture shown now, colour by colour; a picture that differs leaves and the
// new one is shown.  Every consumer (the capture, the window, the terminal,
// a host's handlers) gets the same pictures with the same times from here,
// and is woken by it: none asks the VGA.
//
// The stream is driven by the program's thread (its waits, its text modes);
// one delivery at a time, under stream_mu, which the handlers run under.  A
// call back into the stream from a handler (a handler that sets a text mode)
// would wait for its own thread: it is left to the next wait instead.
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/pictures/private/frontend.h"
#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

std::mutex stream_mu;
// Guarded by stream_mu.
dev::IndexedPicture up_pic, seen_pic;  // on screen; the last one fed
uint64_t up_index = 0, up_clock = 0;
// Written under stream_mu, read without it (PicturesShown: a player's wait
// turn may look while this thread delivers).
std::atomic<uint64_t> next_index{0};
// Written under stream_mu, read without it too: a wait that finds nothing
// changed (on the simulated clock, every tick of a wait) takes no lock.
std::atomic<bool> up{false};   // up_pic is on screen
std::atomic<bool> fed{false};  // pictures come from PutPicture, not the VGA

// What is on screen for the frontends' own threads (ShownPicture): taken
// after stream_mu, or alone.
std::mutex latest_mu;
dev::IndexedPicture latest;  // guarded by latest_mu
uint64_t latest_serial = 0;  // guarded by latest_mu
uint64_t latest_index = 0;   // guarded by latest_mu: the stream's index of latest

std::atomic<PictureHandler> host_shown{nullptr}, host_left{nullptr};
std::atomic<void*> host_user{nullptr};

// Initial-exec: looked at by every wait (on the simulated clock, every tick
// of one), where a general-dynamic look-up costs a call.
constinit thread_local bool delivering __attribute__((tls_model("initial-exec"))) = false;

// Colour of each index as one word (red, green, blue in bytes 0, 1, 2), for
// comparing pictures by colour and for expanding one to RGB.
void Colours(const uint8_t* palette, uint32_t out[256]) {
  for (int i = 0; i < 256; ++i) {
    out[i] =
        uint32_t(palette[i * 3]) | uint32_t(palette[i * 3 + 1]) << 8 | uint32_t(palette[i * 3 + 2]) << 16;
  }
}

// The same picture to the eye: every pixel of the same colour.
bool SameColours(const dev::IndexedPicture& a, const dev::IndexedPicture& b) {
  if (a.width != b.width || a.height != b.height) return false;
  const size_t n = a.pixels.size();
  const bool same_pixels = std::memcmp(a.pixels.data(), b.pixels.data(), n) == 0;
  if (std::memcmp(a.palette, b.palette, sizeof a.palette) == 0) return same_pixels;
  uint32_t ca[256], cb[256];
  Colours(a.palette, ca);
  Colours(b.palette, cb);
  if (same_pixels) {
    // Only the palette changed: the entries the picture uses decide.
    bool used[256] = {};
    for (size_t i = 0; i < n; ++i) used[a.pixels[i]] = true;
    for (int i = 0; i < 256; ++i)
      if (used[i] && ca[i] != cb[i]) return false;
    return true;
  }
  for (size_t i = 0; i < n; ++i)
    if (ca[a.pixels[i]] != cb[b.pixels[i]]) return false;
  return true;
}

StreamPicture View(const dev::IndexedPicture& p, uint64_t clocks) {
  StreamPicture s;
  s.width = p.width;
  s.height = p.height;
  s.pixels = p.pixels.data();
  s.palette = p.palette;
  s.index = up_index;
  s.shown_clock = up_clock;
  s.clocks = clocks;
  s.pixel_x = p.pixel_x;
  s.pixel_y = p.pixel_y;
  return s;
}

// `p` is on screen now (nullptr: nothing is).
void SetLatest(const dev::IndexedPicture* p) {
  dev::Lock lk(latest_mu);
  if (!p && latest.width == 0 && latest_serial != 0) return;
  if (p) {
    latest.width = p->width;
    latest.height = p->height;
    latest.pixels = p->pixels;
    std::memcpy(latest.palette, p->palette, sizeof latest.palette);
    latest.pixel_x = p->pixel_x;
    latest.pixel_y = p->pixel_y;
    latest_index = up_index;
  } else {
    latest.width = latest.height = 0;
    latest.pixels.clear();
  }
  ++latest_serial;
}

// What is on screen changed: the frontends that draw on a thread of their
// own look again.
void Changed(const dev::IndexedPicture* p) {
  SetLatest(p);
  dev::FrontendChanged();
}

bool Listened() {
  return host_shown.load() != nullptr || host_left.load() != nullptr || dev::FrontendWantsPictures();
}

// stream_mu held: the picture up leaves at `now`.
void LeaveLocked(uint64_t now) {
  if (!up) return;
  up = false;
  const StreamPicture s = View(up_pic, now > up_clock ? now - up_clock : 0);
  if (PictureHandler h = host_left.load()) h(s, host_user.load());
}

void ShowLocked(uint64_t now) {
  std::swap(up_pic, seen_pic);
  up = true;
  up_index = next_index++;
  up_clock = now;
  Changed(&up_pic);
  const StreamPicture s = View(up_pic, 0);
  dev::FrontendPictureShown(s);
  if (PictureHandler h = host_shown.load()) h(s, host_user.load());
}

class Delivery {
 public:
  Delivery() : lk_(stream_mu) { delivering = true; }
  ~Delivery() { delivering = false; }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

 private:
  dev::Lock<std::mutex> lk_;
};

// A producer's picture at `now` (nullptr: none, a text mode), under a
// Delivery.
void TakeLocked(const FedPicture* p, uint64_t now) {
  if (!p) {
    LeaveLocked(now);
    Changed(nullptr);
    return;
  }
  seen_pic.width = p->width;
  seen_pic.height = p->height;
  seen_pic.pixels.assign(p->pixels, p->pixels + size_t(p->width) * size_t(p->height));
  std::memcpy(seen_pic.palette, p->palette, sizeof seen_pic.palette);
  seen_pic.pixel_x = p->pixel_x;
  seen_pic.pixel_y = p->pixel_y;
  if (!up || !SameColours(seen_pic, up_pic)) {
    LeaveLocked(now);
    ShowLocked(now);
  }
}

// Whether a producer's picture is taken now: nobody listening, the stream
// forgets what it showed (what comes up later is new to whoever listens
// then); a handler's call back into the stream is left to the next wait.
dev::Take Taking() {
  dev::FrontendOpening();  // one load while no window is being made
  if (!Listened()) {
    if (up.load(std::memory_order_relaxed) && !delivering) dev::StreamReset();
    return dev::Take::Nobody;
  }
  return delivering ? dev::Take::NotNow : dev::Take::Yes;
}

}  // namespace

namespace dev {

// Four pixels at a time: their colours from a table, packed into three
// 32-bit words and stored one by one (built in an array, each later load
// would wait for the store before it); the rest pixel by pixel.
void ExpandPicture(const IndexedPicture& pic, std::vector<uint8_t>& rgb) {
  const size_t n = pic.pixels.size();
  rgb.resize(n * 3);
  uint32_t colour[256];
  Colours(pic.palette, colour);
  const uint8_t* p = pic.pixels.data();
  uint8_t* d = rgb.data();
  size_t i = 0;
  for (; i + 4 <= n; i += 4, d += 12) {
    const uint32_t c0 = colour[p[i]], c1 = colour[p[i + 1]], c2 = colour[p[i + 2]], c3 = colour[p[i + 3]];
    const uint32_t w0 = c0 | c1 << 24, w1 = c1 >> 8 | c2 << 16, w2 = c2 >> 16 | c3 << 8;
    std::memcpy(d, &w0, 4);
    std::memcpy(d + 4, &w1, 4);
    std::memcpy(d + 8, &w2, 4);
  }
  for (; i < n; ++i, d += 3) std::memcpy(d, pic.palette + p[i] * 3, 3);
}

Take StreamAtWait() {
  const Take t = Taking();
  // A producer of its own puts its pictures: the VGA's are not the stream's.
  if (t == Take::Yes && fed.load(std::memory_order_relaxed)) return Take::NotNow;
  return t;
}

void StreamVgaPicture(const FedPicture* picture, uint64_t clock) {
  {
    Delivery d;
    TakeLocked(picture, clock);
  }
  FrontendAfterPictures();
}

void StreamEnd(bool text) {
  if (text) Changed(nullptr);
  if (delivering) return;
  {
    Delivery d;
    VgaOfferAgain();
    LeaveLocked(ClockNow());
  }
  FrontendAfterPictures();
}

void StreamReset() {
  {
    dev::Lock lk(stream_mu);
    up = false;
    VgaOfferAgain();
  }
  Changed(nullptr);
}

bool StreamShownIndexed(IndexedPicture& out, uint64_t& index) {
  dev::Lock lk(latest_mu);
  if (latest.width == 0) return false;
  out = latest;
  index = latest_index;
  return true;
}

bool StreamShownPicture(Picture& out, uint64_t& serial) {
  dev::Lock lk(latest_mu);
  if (serial == latest_serial) return false;
  serial = latest_serial;
  out.width = latest.width;
  out.height = latest.height;
  out.pixel_x = latest.pixel_x;
  out.pixel_y = latest.pixel_y;
  ExpandPicture(latest, out.rgb);
  return true;
}

}  // namespace dev

void SetPictureHandlers(PictureHandler shown, PictureHandler left, void* user) {
  host_shown.store(nullptr);
  host_left.store(nullptr);
  host_user.store(user);
  host_shown.store(shown);
  host_left.store(left);
}

void EndPictureStream() {
  dev::EnsurePowerOn();
  dev::StreamEnd();
}

void FeedPictures(bool on) {
  dev::EnsurePowerOn();
  if (fed.load() == on) return;
  if (!on) {
    dev::StreamEnd();
    fed.store(false);
    return;
  }
  // What the VGA showed leaves; a window or a terminal opens now, as the
  // video BIOS opens one at a graphics mode.
  dev::StreamEnd();
  fed.store(true);
  dev::FrontendGraphicsModeSet();
}

void PutPicture(const FedPicture& p) {
  dev::EnsurePowerOn();
  if (!fed.load() || p.width <= 0 || p.height <= 0 || !p.pixels || !p.palette) return;
  if (Taking() != dev::Take::Yes) return;
  {
    Delivery d;
    TakeLocked(&p, dev::ClockNow());
  }
  dev::FrontendAfterPictures();
}

uint64_t PicturesShown() {
  dev::EnsurePowerOn();
  return next_index.load();
}

uint64_t PictureShownAt() {
  dev::EnsurePowerOn();
  dev::Lock lk(stream_mu);
  return up ? up_clock : 0;
}

bool ShownPicture(Picture& out, uint64_t& serial) {
  dev::EnsurePowerOn();
  return dev::StreamShownPicture(out, serial);
}

}  // namespace vpc
