// The VGA: 256 KiB of video memory as four planes, the sequencer, CRTC,
// graphics controller, attribute controller and the DAC, and the scan-out
// that reads the picture back by what the registers say.
//
// Plane p, address a is stored at mem[a * 4 + p].  A chain-4 CPU write at
// offset o selects plane o & 3 at address o >> 2, which is simply mem[o], so
// the linear 320x200 copy is one memcpy; an unchained write is a strided
// store into each plane the map mask enables.
//
// Everything the program writes and the scan-out reads is under one mutex:
// the scan-out may run on a frontend thread while the program writes.
// Tearing is allowed, as on the card.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/vpc/core.h"
#include "platform/vpc/devices.h"
#include "platform/vpc/vga.h"

namespace vpc {
namespace {

constexpr uint32_t PLANE_SIZE = 0x10000;
constexpr uint32_t MEM_SIZE = 4 * PLANE_SIZE;
constexpr int N_SEQ = 5, N_CRTC = 0x19, N_GC = 9, N_ATTR = 0x15;

struct VgaState {
  uint8_t seq_index = 0, seq[N_SEQ] = {};
  uint8_t crtc_index = 0, crtc[N_CRTC] = {};
  uint8_t gc_index = 0, gc[N_GC] = {};
  uint8_t attr_index = 0, attr[N_ATTR] = {};
  bool attr_data = false;  // the 3C0h flip-flop: next write is data
  uint8_t misc = 0;
  uint8_t dac[256][3] = {};
  uint8_t dac_write = 0, dac_read = 0;
  int dac_wsub = 0, dac_rsub = 0;
  uint8_t dac_latch[3] = {};
  bool dac_reading = false;
  uint8_t pel_mask = 0xFF;
  uint8_t bios_mode = 3;
};

std::mutex vga_mu;
VgaState vga;                                   // guarded by vga_mu
alignas(64) uint8_t vmem[MEM_SIZE];             // guarded by vga_mu; constant-initialised
std::atomic<uint64_t> retrace_count{0};
std::atomic<uint64_t> picture_version{0};

// Standard register sets of the two BIOS modes the machine knows.
constexpr uint8_t SEQ_TEXT[N_SEQ] = {0x03, 0x00, 0x03, 0x00, 0x02};
constexpr uint8_t SEQ_13[N_SEQ] = {0x03, 0x01, 0x0F, 0x00, 0x0E};
constexpr uint8_t CRTC_TEXT[N_CRTC] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                       0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                       0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t CRTC_13[N_CRTC] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00,
                                     0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                     0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t GC_TEXT[N_GC] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
constexpr uint8_t GC_COLOR_TEXT_MONO[N_GC] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0A, 0x00, 0xFF};
constexpr uint8_t GC_13[N_GC] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};

// The palette the BIOS loads: 16 EGA colours, 16 grays, a wheel of 24 hues
// at three saturations and three intensities, and 8 black.
void DefaultPalette(uint8_t dac[256][3]) {
  for (int i = 0; i < 16; ++i) {
    int lo = (i & 8) ? 21 : 0, hi = lo + 42;
    dac[i][0] = static_cast<uint8_t>((i & 4) ? hi : lo);
    dac[i][1] = static_cast<uint8_t>((i & 2) ? hi : lo);
    dac[i][2] = static_cast<uint8_t>((i & 1) ? hi : lo);
  }
  dac[6][1] = 21;  // brown, not dark yellow
  for (int i = 0; i < 16; ++i) {
    // A gentle curve: more steps in the darks, where the eye tells them apart.
    auto v = static_cast<uint8_t>((i * (i + 15) * 63 + 225) / 450);
    dac[16 + i][0] = dac[16 + i][1] = dac[16 + i][2] = v;
  }
  // Corners of the hue wheel, blue -> magenta -> red -> yellow -> green ->
  // cyan -> blue, four steps per edge.
  static constexpr int corner[7][3] = {{0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {1, 1, 0},
                                       {0, 1, 0}, {0, 1, 1}, {0, 0, 1}};
  static constexpr int level[3] = {63, 28, 16};
  int n = 32;
  for (int v : level) {
    for (int s = 0; s < 3; ++s) {
      int lo = (v * (s == 0 ? 0 : s == 1 ? 7 : 10) + 7) / 14;  // 0, 1/2, 5/7 of v
      for (int h = 0; h < 24; ++h) {
        int e = h / 4, j = h % 4;
        for (int c = 0; c < 3; ++c) {
          int f4 = corner[e][c] * 4 + (corner[e + 1][c] - corner[e][c]) * j;  // 0..4
          dac[n][c] = static_cast<uint8_t>(lo + ((v - lo) * f4 + 2) / 4);
        }
        ++n;
      }
    }
  }
  for (; n < 256; ++n) dac[n][0] = dac[n][1] = dac[n][2] = 0;
}

void LoadRegsLocked(const uint8_t* seq, const uint8_t* crtc, const uint8_t* gc, uint8_t misc,
                    uint8_t attr_mode) {
  std::memcpy(vga.seq, seq, N_SEQ);
  std::memcpy(vga.crtc, crtc, N_CRTC);
  std::memcpy(vga.gc, gc, N_GC);
  for (int i = 0; i < 16; ++i) vga.attr[i] = static_cast<uint8_t>(i);
  vga.attr[0x10] = attr_mode;
  vga.attr[0x11] = 0;
  vga.attr[0x12] = 0x0F;
  vga.attr[0x13] = (attr_mode & 1) ? 0 : 8;
  vga.attr[0x14] = 0;
  vga.misc = misc;
  vga.seq_index = vga.crtc_index = vga.gc_index = vga.attr_index = 0;
  vga.attr_data = false;
  vga.pel_mask = 0xFF;
  vga.dac_write = vga.dac_read = 0;
  vga.dac_wsub = vga.dac_rsub = 0;
  vga.dac_reading = false;
}

void SetTextLocked(uint8_t mode) {
  LoadRegsLocked(SEQ_TEXT, CRTC_TEXT, mode == 7 ? GC_COLOR_TEXT_MONO : GC_TEXT,
                 mode == 7 ? 0x66 : 0x67, mode == 7 ? 0x0E : 0x0C);
  vga.bios_mode = mode;
}

void SetMode13Locked() {
  LoadRegsLocked(SEQ_13, CRTC_13, GC_13, 0x63, 0x41);
  DefaultPalette(vga.dac);
  vga.bios_mode = 0x13;
}

void ClearMemLocked() { std::memset(vmem, 0, MEM_SIZE); }

void CrtcWriteLocked(uint8_t index, uint8_t v) {
  if (index >= N_CRTC) return;
  // The protect bit of 11h locks 00h..07h, all but the line compare bit of 07h.
  if ((vga.crtc[0x11] & 0x80) && index <= 7) {
    if (index == 7) vga.crtc[7] = static_cast<uint8_t>((vga.crtc[7] & ~0x10) | (v & 0x10));
    return;
  }
  vga.crtc[index] = v;
}

// Store of `n` bytes (already cut to the 64 KiB window) through the map mask.
template <typename Src>
void StoreLocked(uint32_t offset, size_t n, Src src) {
  uint8_t mask = vga.seq[2] & 0x0F;
  uint8_t* mem = vmem;
  if (vga.seq[4] & 0x08) {
    for (size_t k = 0; k < n; ++k) {
      uint32_t o = offset + static_cast<uint32_t>(k);
      if (mask & (1u << (o & 3))) mem[o] = src(k);
    }
    return;
  }
  for (unsigned p = 0; p < 4; ++p) {
    if (!(mask & (1u << p))) continue;
    uint8_t* d = mem + size_t(offset) * 4 + p;
    for (size_t k = 0; k < n; ++k) d[k * 4] = src(k);
  }
}

// The display's 400-line copy: unchained, source stride 4.  Plane address a
// is the 32-bit word a of memory, one byte lane per plane, so each source
// byte is spread over the word and blended into the enabled lanes; the
// compiler turns this into vector code.  The last byte is stored alone so
// that no word load reads past src[(n - 1) * 4].
static_assert(std::endian::native == std::endian::little, "plane p is byte lane p of a word");
void StoreStride4Locked(uint32_t offset, size_t n, const uint8_t* src) {
  uint32_t lanes = 0;
  for (unsigned p = 0; p < 4; ++p) {
    if (vga.seq[2] & (1u << p)) lanes |= 0xFFu << (8 * p);
  }
  uint8_t* mem = vmem + size_t(offset) * 4;
  size_t words = n - 1;
  for (size_t k = 0; k < words; ++k) {
    uint32_t w, d;
    std::memcpy(&w, src + k * 4, 4);
    std::memcpy(&d, mem + k * 4, 4);
    d = (d & ~lanes) | (((w & 0xFFu) * 0x01010101u) & lanes);
    std::memcpy(mem + k * 4, &d, 4);
  }
  for (unsigned p = 0; p < 4; ++p) {
    if (vga.seq[2] & (1u << p)) mem[words * 4 + p] = src[words * 4];
  }
}

bool Chain4MaskAll() { return (vga.seq[4] & 0x08) && (vga.seq[2] & 0x0F) == 0x0F; }

uint8_t LogMask() { return (vga.seq[4] & 0x08) ? 0x0F : (vga.seq[2] & 0x0F); }

// Vertical retrace for programs that poll 3DAh: the first twentieth of each
// frame of machine time.
bool InRetrace() {
  uint64_t now = core::ClockNow();
  uint64_t k = now * RETRACE_HZ / PIT_HZ;
  uint64_t start = k * PIT_HZ / RETRACE_HZ;
  return now - start < PIT_HZ / RETRACE_HZ / 20;
}

}  // namespace

namespace dev {

void VgaReset() {
  std::lock_guard<std::mutex> lk(vga_mu);
  picture_version.fetch_add(1, std::memory_order_relaxed);
  SetTextLocked(3);
  DefaultPalette(vga.dac);
  ClearMemLocked();
}

void VgaSetMode13() {
  std::lock_guard<std::mutex> lk(vga_mu);
  picture_version.fetch_add(1, std::memory_order_relaxed);
  SetMode13Locked();
  ClearMemLocked();
}

void VgaSetMode13Keep() {
  std::lock_guard<std::mutex> lk(vga_mu);
  picture_version.fetch_add(1, std::memory_order_relaxed);
  SetMode13Locked();
}

void VgaSetText(uint8_t mode) {
  std::lock_guard<std::mutex> lk(vga_mu);
  picture_version.fetch_add(1, std::memory_order_relaxed);
  SetTextLocked(mode);
  ClearMemLocked();
}

void VgaSetTextKeep(uint8_t mode) {
  std::lock_guard<std::mutex> lk(vga_mu);
  picture_version.fetch_add(1, std::memory_order_relaxed);
  SetTextLocked(mode);
}

uint8_t VgaBiosMode() {
  std::lock_guard<std::mutex> lk(vga_mu);
  return vga.bios_mode;
}

void VgaLoadDac(uint8_t first, uint16_t count, const uint8_t* rgb) {
  if (!rgb) return;
  std::lock_guard<std::mutex> lk(vga_mu);
  picture_version.fetch_add(1, std::memory_order_relaxed);
  uint8_t i = first;
  for (uint32_t k = 0; k < count; ++k, ++i) {
    for (int c = 0; c < 3; ++c) vga.dac[i][c] = rgb[k * 3 + c] & 0x3F;
  }
}

void VgaOut(uint16_t port, uint8_t v) {
  std::lock_guard<std::mutex> lk(vga_mu);
  picture_version.fetch_add(1, std::memory_order_relaxed);
  switch (port) {
    case 0x3C0:
      if (!vga.attr_data) {
        vga.attr_index = v & 0x3F;
      } else if ((vga.attr_index & 0x1F) < N_ATTR) {
        vga.attr[vga.attr_index & 0x1F] = v;
      }
      vga.attr_data = !vga.attr_data;
      break;
    case 0x3C2: vga.misc = v; break;
    case 0x3C4: vga.seq_index = v; break;
    case 0x3C5:
      if (vga.seq_index < N_SEQ) vga.seq[vga.seq_index] = v;
      break;
    case 0x3C6: vga.pel_mask = v; break;
    case 0x3C7:
      vga.dac_read = v;
      vga.dac_rsub = 0;
      vga.dac_reading = true;
      break;
    case 0x3C8:
      vga.dac_write = v;
      vga.dac_wsub = 0;
      vga.dac_reading = false;
      break;
    case 0x3C9:
      // The card collects red, green, blue and then sets the register; only
      // the low 6 bits of each are kept.
      vga.dac_latch[vga.dac_wsub++] = v & 0x3F;
      if (vga.dac_wsub == 3) {
        std::memcpy(vga.dac[vga.dac_write], vga.dac_latch, 3);
        ++vga.dac_write;
        vga.dac_wsub = 0;
      }
      break;
    case 0x3CE: vga.gc_index = v; break;
    case 0x3CF:
      if (vga.gc_index < N_GC) vga.gc[vga.gc_index] = v;
      break;
    case 0x3D4: vga.crtc_index = v; break;
    case 0x3D5: CrtcWriteLocked(vga.crtc_index, v); break;
    default: break;
  }
}

uint8_t VgaIn(uint16_t port) {
  std::lock_guard<std::mutex> lk(vga_mu);
  switch (port) {
    case 0x3C0: return vga.attr_index;
    case 0x3C1: return (vga.attr_index & 0x1F) < N_ATTR ? vga.attr[vga.attr_index & 0x1F] : 0;
    case 0x3C2: return 0;
    case 0x3C4: return vga.seq_index;
    case 0x3C5: return vga.seq_index < N_SEQ ? vga.seq[vga.seq_index] : 0xFF;
    case 0x3C6: return vga.pel_mask;
    case 0x3C7: return vga.dac_reading ? 0x03 : 0x00;
    case 0x3C8: return vga.dac_write;
    case 0x3C9: {
      uint8_t v = vga.dac[vga.dac_read][vga.dac_rsub];
      if (++vga.dac_rsub == 3) {
        vga.dac_rsub = 0;
        ++vga.dac_read;
      }
      return v;
    }
    case 0x3CC: return vga.misc;
    case 0x3CE: return vga.gc_index;
    case 0x3CF: return vga.gc_index < N_GC ? vga.gc[vga.gc_index] : 0xFF;
    case 0x3D4: return vga.crtc_index;
    case 0x3D5: return vga.crtc_index < N_CRTC ? vga.crtc[vga.crtc_index] : 0xFF;
    case 0x3DA: {
      vga.attr_data = false;  // reading input status 1 resets the flip-flop
      bool r = InRetrace();
      return static_cast<uint8_t>(r ? 0x09 : 0x00);
    }
    default: return 0xFF;
  }
}

void VgaRetrace() {
  retrace_count.fetch_add(1, std::memory_order_relaxed);
  FrontendRetrace();
}

void VgaScanOut(Picture& out) {
  thread_local std::vector<uint8_t> mem;
  uint8_t rgb[256][3];
  int rows;
  uint32_t stride;
  enum { Linear, Dword, Word } addressing = Linear;
  int wrap_bit = 13;
  {
    std::lock_guard<std::mutex> lk(vga_mu);
    if (!(vga.gc[6] & 1)) {  // alphanumeric: no picture of ours
      out.width = out.height = 0;
      out.rgb.clear();
      return;
    }
    bool doubled = (vga.crtc[9] & 0x1F) != 0 || (vga.crtc[9] & 0x80) != 0;
    rows = doubled ? 200 : 400;
    stride = uint32_t(vga.crtc[0x13]) * 2;
    if (!(vga.seq[4] & 0x08)) {
      // Chain-4 stores are compacted already (address o >> 2); unchained
      // memory is read as the CRTC's address mode says.
      if (vga.crtc[0x14] & 0x40) {
        addressing = Dword;
      } else if (!(vga.crtc[0x17] & 0x40)) {
        addressing = Word;
        wrap_bit = (vga.crtc[0x17] & 0x20) ? 15 : 13;
      }
    }
    for (int i = 0; i < 256; ++i) {
      const uint8_t* c = vga.dac[i & vga.pel_mask];
      for (int k = 0; k < 3; ++k) rgb[i][k] = static_cast<uint8_t>((c[k] << 2) | (c[k] >> 4));
    }
    uint64_t span = uint64_t(rows) * stride + 80;
    size_t bytes = (addressing == Linear && span < PLANE_SIZE) ? size_t(span) * 4 : MEM_SIZE;
    mem.resize(MEM_SIZE);
    std::memcpy(mem.data(), vmem, bytes);
  }
  out.width = 320;
  out.height = rows;
  out.rgb.resize(size_t(320) * rows * 3);
  uint8_t* d = out.rgb.data();
  for (int y = 0; y < rows; ++y) {
    uint32_t line = uint32_t(y) * stride;
    for (uint32_t q = 0; q < 80; ++q) {
      uint32_t counter = line + q;
      uint32_t a;
      switch (addressing) {
        case Dword: a = counter << 2; break;
        case Word: a = (counter << 1) | ((counter >> wrap_bit) & 1); break;
        default: a = counter; break;
      }
      const uint8_t* s = mem.data() + size_t(a & 0xFFFF) * 4;
      for (int p = 0; p < 4; ++p, d += 3) std::memcpy(d, rgb[s[p]], 3);
    }
  }
}

}  // namespace dev

void VideoWrite(uint32_t offset, const uint8_t* src, size_t count, size_t src_stride) {
  dev::EnsurePowerOn();
  uint8_t mask;
  {
    std::lock_guard<std::mutex> lk(vga_mu);
    picture_version.fetch_add(1, std::memory_order_relaxed);
    mask = LogMask();
    if (src && offset < PLANE_SIZE && count > 0) {
      size_t n = std::min<size_t>(count, PLANE_SIZE - offset);
      if (Chain4MaskAll() && src_stride == 1) {
        std::memcpy(vmem + offset, src, n);
      } else if (src_stride == 4 && !(vga.seq[4] & 0x08)) {
        StoreStride4Locked(offset, n, src);
      } else if (src_stride == 1) {
        StoreLocked(offset, n, [src](size_t k) { return src[k]; });
      } else {
        StoreLocked(offset, n, [src, src_stride](size_t k) { return src[k * src_stride]; });
      }
    }
  }
  if (dev::LogOn()) dev::Log(Ev::VideoWrite, mask, offset, static_cast<uint32_t>(count));
}

void VideoFill(uint32_t offset, uint8_t value, size_t count) {
  dev::EnsurePowerOn();
  uint8_t mask;
  {
    std::lock_guard<std::mutex> lk(vga_mu);
    picture_version.fetch_add(1, std::memory_order_relaxed);
    mask = LogMask();
    if (offset < PLANE_SIZE && count > 0) {
      size_t n = std::min<size_t>(count, PLANE_SIZE - offset);
      if (Chain4MaskAll()) {
        std::memset(vmem + offset, value, n);
      } else {
        StoreLocked(offset, n, [value](size_t) { return value; });
      }
    }
  }
  if (dev::LogOn()) dev::Log(Ev::VideoWrite, mask, offset, static_cast<uint32_t>(count));
}

uint8_t PlaneByte(unsigned plane, uint32_t offset) {
  dev::EnsurePowerOn();
  if (plane > 3 || offset >= PLANE_SIZE) return 0;
  std::lock_guard<std::mutex> lk(vga_mu);
  return vmem[size_t(offset) * 4 + plane];
}

void DacRead(uint8_t out[768]) {
  dev::EnsurePowerOn();
  std::lock_guard<std::mutex> lk(vga_mu);
  std::memcpy(out, vga.dac, 768);
}

void ScanOut(Picture& out) {
  dev::EnsurePowerOn();
  dev::VgaScanOut(out);
}

uint64_t PictureVersion() {
  dev::EnsurePowerOn();
  return picture_version.load(std::memory_order_relaxed);
}

uint64_t Retraces() {
  dev::EnsurePowerOn();
  return retrace_count.load(std::memory_order_relaxed);
}

}  // namespace vpc
