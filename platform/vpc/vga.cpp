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
// Tearing is allowed, as on the card.  A program thread that holds the card
// (VideoHold, the display's 400-line copy) takes it once for the run of
// writes; the four one-plane stores of a range it makes there meet in a
// gather and go to memory as one block move once the last plane is in.
//
// Not implemented:
// - CPU reads of video memory, the latches and the read modes;
// - write modes 1 to 3 and the graphics controller's set/reset, data rotate,
//   logical operation and bit mask: every write is a write mode 0 store of
//   the CPU's byte through the map mask;
// - odd/even addressing: a text mode's writes land as unchained ones do;
// - in the scan-out: text modes (no picture), the start address, panning,
//   the line compare split, the horizontal and vertical timing (a picture
//   is 320 pixels wide and 200 or 400 lines by the maximum scan line
//   register alone), the attribute controller's palette and the
//   miscellaneous output's clock choice;
// - input status 0 (3C2h reads 0); input status 1 (3DAh) has bits 0
//   (display inactive) and 3 (vertical retrace) set together for the first
//   twentieth of each 70 Hz frame of machine time, clear otherwise.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/vpc/private/held_card.h"
#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

constexpr uint32_t kPlaneSize = 0x10000;
constexpr uint32_t kMemSize = 4 * kPlaneSize;

static_assert(std::endian::native == std::endian::little, "plane p is byte lane p of a word");

// The byte lanes of a 32-bit memory word that the planes in `planes` (bits
// 0-3) are: plane p is lane p.
constexpr uint32_t LanesOf(uint8_t planes) {
  uint32_t lanes = 0;
  for (unsigned p = 0; p < 4; ++p) {
    if (planes & (1u << p)) lanes |= 0xFFu << (8 * p);
  }
  return lanes;
}

constexpr uint32_t kLanes[16] = {LanesOf(0),  LanesOf(1),  LanesOf(2),  LanesOf(3), LanesOf(4),  LanesOf(5),
                                 LanesOf(6),  LanesOf(7),  LanesOf(8),  LanesOf(9), LanesOf(10), LanesOf(11),
                                 LanesOf(12), LanesOf(13), LanesOf(14), LanesOf(15)};
// The plane a map mask enables when it enables one, else -1.
constexpr int8_t kOnePlane[16] = {-1, 0, 1, -1, 2, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1};

// Sequencer, 3C4h index / 3C5h data.
struct Sequencer {
  static constexpr int N = 5;
  static constexpr uint8_t kMapMask = 0x02, kMemoryMode = 0x04;
  uint8_t index = 0;
  uint8_t reg[N] = {};
  // The map mask as byte lanes of a memory word, set when 02h is written:
  // what the unchained stores blend by.
  uint32_t lanes = 0;
  // Unchained with one plane enabled: that plane, else -1.
  int8_t plane = -1;

  // 02h bits 0-3: the planes a CPU write goes to.
  uint8_t MapMask() const { return reg[kMapMask] & 0x0F; }
  // 04h bit 3, chain 4: address bits 0-1 choose the plane.
  bool Chain4() const { return (reg[kMemoryMode] & 0x08) != 0; }

  void Write(uint8_t i, uint8_t v) {
    if (i >= N) return;
    reg[i] = v;
    if (i == kMapMask) {
      lanes = kLanes[v & 0x0F];
      plane = Chain4() ? int8_t(-1) : kOnePlane[v & 0x0F];
    } else if (i == kMemoryMode) {
      plane = Chain4() ? int8_t(-1) : kOnePlane[MapMask()];
    }
  }
  void Load(const uint8_t (&r)[N]) {
    for (uint8_t i = 0; i < N; ++i) Write(i, r[i]);
    index = 0;
  }
};

// CRT controller, 3D4h index / 3D5h data.
struct Crtc {
  static constexpr int N = 0x19;
  static constexpr uint8_t kOverflow = 0x07, kMaxScanLine = 0x09, VRETRACE_END = 0x11, OFFSET = 0x13,
                           UNDERLINE = 0x14, kModeControl = 0x17;
  uint8_t index = 0;
  uint8_t reg[N] = {};

  // 09h bits 0-4: scan lines per character row - 1; bit 7: double scan.
  // Either way each line of memory is shown on two scan lines or more.
  bool LinesRepeated() const { return (reg[kMaxScanLine] & 0x1F) != 0 || (reg[kMaxScanLine] & 0x80) != 0; }
  // 13h: the distance from one line to the next, in units of two addresses.
  uint32_t LineStride() const { return uint32_t(reg[OFFSET]) * 2; }
  // 14h bit 6: double-word addressing.
  bool DwordMode() const { return (reg[UNDERLINE] & 0x40) != 0; }
  // 17h bit 6: byte addressing (clear: word addressing); bit 5: in word
  // mode, address bit 15 (set) or 13 (clear) goes to bit 0.
  bool ByteMode() const { return (reg[kModeControl] & 0x40) != 0; }
  int WrapBit() const { return (reg[kModeControl] & 0x20) ? 15 : 13; }

  void Write(uint8_t i, uint8_t v) {
    if (i >= N) return;
    // 11h bit 7 protects 00h..07h, all but the line compare bit (4) of 07h.
    if ((reg[VRETRACE_END] & 0x80) && i <= kOverflow) {
      if (i == kOverflow) reg[kOverflow] = static_cast<uint8_t>((reg[kOverflow] & ~0x10) | (v & 0x10));
      return;
    }
    reg[i] = v;
  }
};

// Graphics controller, 3CEh index / 3CFh data.
struct GraphicsController {
  static constexpr int N = 9;
  static constexpr uint8_t kMisc = 0x06;
  uint8_t index = 0;
  uint8_t reg[N] = {};

  // 06h bit 0: graphics (clear: alphanumeric, a text mode).
  bool Graphics() const { return (reg[kMisc] & 0x01) != 0; }

  void Write(uint8_t v) {
    if (index < N) reg[index] = v;
  }
};

// Attribute controller, 3C0h index and data by turns (3C1h reads data).
struct AttributeController {
  static constexpr int N = 0x15;
  static constexpr uint8_t kModeControl = 0x10, kOverscan = 0x11, PLANE_ENABLE = 0x12, PIXEL_PANNING = 0x13,
                           COLOR_SELECT = 0x14;
  uint8_t index = 0;  // bits 0-4 the register, bit 5 the palette's address source
  uint8_t reg[N] = {};
  bool data_next = false;  // the 3C0h flip-flop: next write is data

  uint8_t Register() const { return index & 0x1F; }

  void Write(uint8_t v) {
    if (!data_next) {
      index = v & 0x3F;
    } else if (Register() < N) {
      reg[Register()] = v;
    }
    data_next = !data_next;
  }
  uint8_t Read() const { return Register() < N ? reg[Register()] : 0; }

  // The BIOS's set for a mode: the palette registers as identity, and the
  // mode control byte the mode wants.
  void Load(uint8_t mode_control) {
    for (uint8_t i = 0; i < 16; ++i) reg[i] = i;
    reg[kModeControl] = mode_control;
    reg[kOverscan] = 0;
    reg[PLANE_ENABLE] = 0x0F;
    reg[PIXEL_PANNING] = (mode_control & 1) ? 0 : 8;
    reg[COLOR_SELECT] = 0;
    index = 0;
    data_next = false;
  }
};

// The DAC: 256 colour registers of 6-bit red, green, blue, written and read
// three components at a time through 3C8h/3C7h and 3C9h.
struct Dac {
  uint8_t rgb[256][3] = {};
  uint8_t write_index = 0, read_index = 0;
  int write_sub = 0, read_sub = 0;  // the component next
  uint8_t latch[3] = {};
  bool reading = false;     // 3C7h was written last (state read at 3C7h)
  uint8_t pel_mask = 0xFF;  // 3C6h

  void StartWrite(uint8_t i) {
    write_index = i;
    write_sub = 0;
    reading = false;
  }
  void StartRead(uint8_t i) {
    read_index = i;
    read_sub = 0;
    reading = true;
  }
  // The card collects red, green, blue and then sets the register; only the
  // low 6 bits of each are kept.
  void WriteData(uint8_t v) {
    latch[write_sub++] = v & 0x3F;
    if (write_sub == 3) {
      std::memcpy(rgb[write_index], latch, 3);
      ++write_index;
      write_sub = 0;
    }
  }
  uint8_t ReadData() {
    uint8_t v = rgb[read_index][read_sub];
    if (++read_sub == 3) {
      read_sub = 0;
      ++read_index;
    }
    return v;
  }
  void ResetIndices() {
    pel_mask = 0xFF;
    write_index = read_index = 0;
    write_sub = read_sub = 0;
    reading = false;
  }
};

// The card's registers.
struct Vga {
  Sequencer seq;
  Crtc crtc;
  GraphicsController gc;
  AttributeController attr;
  Dac dac;
  uint8_t misc = 0;       // miscellaneous output, 3C2h (read at 3CCh)
  uint8_t bios_mode = 3;  // the BIOS's record of the mode, 0040:0049
};

std::mutex vga_mu;
Vga vga;                             // guarded by vga_mu
alignas(64) uint8_t vmem[kMemSize];  // guarded by vga_mu; plane p, address a at [a * 4 + p]
std::atomic<uint64_t> retrace_count{0};
// Written only with vga_mu held, read without it.
std::atomic<uint64_t> picture_version{0};

// How many holds of the card this thread has (VideoHold): vga_mu is held by
// it while this is not 0.
constinit thread_local int holds_here __attribute__((tls_model("initial-exec"))) = 0;

// The held card's list of stores (private/held_card.h): one holder at a time, so one list,
// guarded by vga_mu.
constexpr size_t kHeldStores = 1024;
HeldStore held_list[kHeldStores];

void CarryOutHeldLocked();

// What the holding thread's short way has left: carried out before the card
// is touched any other way.
inline __attribute__((always_inline)) void CatchUpHeld() {
  const HeldCard& h = held_card;
  if (h.end != nullptr && (h.next != held_list || h.mask >= 0)) CarryOutHeldLocked();
}

// vga_mu for one call, unless this thread holds the card already.
class VgaLock {
 public:
  VgaLock() : take_(holds_here == 0) {
    if (take_) {
      dev::TakeCounted(vga_mu);
    } else {
      CatchUpHeld();
    }
  }
  ~VgaLock() {
    if (take_) dev::ReleaseCounted(vga_mu);
  }
  VgaLock(const VgaLock&) = delete;
  VgaLock& operator=(const VgaLock&) = delete;

 private:
  bool take_;
};

// A plain load and store, not a locked add: every writer holds vga_mu, and
// the presentation moves the version some 1 300 times a page.
inline __attribute__((always_inline)) void PictureChangedLocked() {
  picture_version.store(picture_version.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Standard register sets of the two BIOS modes the machine knows.
constexpr uint8_t kSeqText[Sequencer::N] = {0x03, 0x00, 0x03, 0x00, 0x02};
constexpr uint8_t kSeq13[Sequencer::N] = {0x03, 0x01, 0x0F, 0x00, 0x0E};
constexpr uint8_t kCrtcText[Crtc::N] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                        0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                        0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t kCrtc13[Crtc::N] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00,
                                      0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                      0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t kGcText[GraphicsController::N] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
constexpr uint8_t kGcColorTextMono[GraphicsController::N] = {0x00, 0x00, 0x00, 0x00, 0x00,
                                                             0x10, 0x0A, 0x00, 0xFF};
constexpr uint8_t kGc13[GraphicsController::N] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};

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

void LoadRegsLocked(const uint8_t (&seq)[Sequencer::N], const uint8_t (&crtc)[Crtc::N],
                    const uint8_t (&gc)[GraphicsController::N], uint8_t misc, uint8_t attr_mode) {
  vga.seq.Load(seq);
  std::memcpy(vga.crtc.reg, crtc, Crtc::N);
  vga.crtc.index = 0;
  std::memcpy(vga.gc.reg, gc, GraphicsController::N);
  vga.gc.index = 0;
  vga.attr.Load(attr_mode);
  vga.misc = misc;
  vga.dac.ResetIndices();
}

void SetTextLocked(uint8_t mode) {
  LoadRegsLocked(kSeqText, kCrtcText, mode == 7 ? kGcColorTextMono : kGcText, mode == 7 ? 0x66 : 0x67,
                 mode == 7 ? 0x0E : 0x0C);
  vga.bios_mode = mode;
}

void SetMode13Locked() {
  LoadRegsLocked(kSeq13, kCrtc13, kGc13, 0x63, 0x41);
  DefaultPalette(vga.dac.rgb);
  vga.bios_mode = 0x13;
}

// The one-plane stride-4 stores of a hold, gathered (guarded by vga_mu;
// only the holding thread has any).  `open`: plane p of addresses
// offset..offset + n - 1 from base[k * 4 + p], for each plane p in
// `planes`.  `whole`: ranges whose four planes are all in, one after the
// other in memory and in the source, so one copy of n * 4 bytes.
struct Range {
  uint32_t offset = 0;
  size_t n = 0;
  uintptr_t base = 0;
};
struct Gather {
  Range open;
  uint8_t planes = 0;  // of `open`; 0: nothing open
  Range whole;         // n == 0: none
};
Gather gather;

void FlushGatherLocked();

void ClearMemLocked() {
  gather = Gather{};  // cleared over
  std::memset(vmem, 0, kMemSize);
}

// Store of `n` bytes (already cut to the 64 KiB window) through the map mask.
template <typename Src>
void StoreLocked(uint32_t offset, size_t n, Src src) {
  FlushGatherLocked();
  const uint8_t mask = vga.seq.MapMask();
  uint8_t* mem = vmem;
  if (vga.seq.Chain4()) {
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
// byte is spread over the word and blended into the map mask's lanes; the
// compiler turns this into vector code.  The last byte is read alone so that
// no word load reads past src[(n - 1) * 4].
void StoreStride4Lanes(uint32_t offset, size_t n, const uint8_t* src, uint32_t lanes) {
  if (lanes == 0) return;  // no plane enabled: nothing is stored
  uint8_t* mem = vmem + size_t(offset) * 4;
  const size_t words = n - 1;
  // One plane, as the display writes: its lane is source byte 0 moved up,
  // one shift instead of spreading the byte over the word.
  const int plane = std::countr_zero(lanes) / 8;
  if (lanes == 0xFFu << (8 * plane)) {
    const unsigned shift = 8u * unsigned(plane);
    for (size_t k = 0; k < words; ++k) {
      uint32_t w, d;
      std::memcpy(&w, src + k * 4, 4);
      std::memcpy(&d, mem + k * 4, 4);
      d = (d & ~lanes) | ((w << shift) & lanes);
      std::memcpy(mem + k * 4, &d, 4);
    }
  } else {
    for (size_t k = 0; k < words; ++k) {
      uint32_t w, d;
      std::memcpy(&w, src + k * 4, 4);
      std::memcpy(&d, mem + k * 4, 4);
      d = (d & ~lanes) | (((w & 0xFFu) * 0x01010101u) & lanes);
      std::memcpy(mem + k * 4, &d, 4);
    }
  }
  uint32_t d;
  std::memcpy(&d, mem + words * 4, 4);
  d = (d & ~lanes) | ((uint32_t(src[words * 4]) * 0x01010101u) & lanes);
  std::memcpy(mem + words * 4, &d, 4);
}

void CopyRangeLocked(Range& w) {
  if (w.n != 0) std::memcpy(vmem + size_t(w.offset) * 4, reinterpret_cast<const uint8_t*>(w.base), w.n * 4);
  w.n = 0;
}

void CopyWholeLocked() { CopyRangeLocked(gather.whole); }

// The gathered stores made, in the order they were asked for, before
// anything else touches memory.
__attribute__((noinline)) void FlushGatherLocked() {
  CopyWholeLocked();
  const Range& o = gather.open;
  for (unsigned p = 0; p < 4; ++p) {
    if (gather.planes & (1u << p)) {
      StoreStride4Lanes(o.offset, o.n, reinterpret_cast<const uint8_t*>(o.base + p), 0xFFu << (8 * p));
    }
  }
  gather.planes = 0;
}

// In a hold, an unchained stride-4 store of `n` bytes to one plane: plane p,
// address a is byte a * 4 + p of memory, and byte k * 4 + p of the source
// block the four planes' stores share, so once all four are in, the range
// is that block copied; ranges that follow each other are one copy.
void GatherStride4Locked(uint32_t offset, size_t n, const uint8_t* src, unsigned plane) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(src) - plane;
  const uint8_t bit = static_cast<uint8_t>(1u << plane);
  Range& o = gather.open;
  if (gather.planes != 0 && (o.offset != offset || o.n != n || o.base != base || (gather.planes & bit))) {
    FlushGatherLocked();
  }
  if (gather.planes == 0) o = Range{offset, n, base};
  gather.planes = static_cast<uint8_t>(gather.planes | bit);
  if (gather.planes != 0x0F) return;
  gather.planes = 0;
  Range& w = gather.whole;
  if (w.n != 0 && offset == w.offset + w.n && base == w.base + w.n * 4) {
    w.n += n;
    return;
  }
  CopyWholeLocked();
  w = o;
}

bool Chain4MaskAll() { return vga.seq.Chain4() && vga.seq.MapMask() == 0x0F; }

// The planes a write reaches, for the log: all four in chain 4 (the address
// chooses), else the map mask.
uint8_t LogMask() { return vga.seq.Chain4() ? 0x0F : vga.seq.MapMask(); }

// How the CRTC's address counter becomes a memory address when unchained
// (chain-4 stores are compacted already, so chained memory reads as Byte).
enum class Addressing { Byte, Word, Dword };

// `rows` lines of 320 palette indices from a copy of video memory, by the
// CRTC's addressing.  The four planes' bytes at one address are four pixels
// in a row; chained memory (Byte) is one copy per line.
template <Addressing mode>
void ScanLines(const uint8_t* mem, int rows, uint32_t stride, int wrap_bit, uint8_t* out) {
  for (int y = 0; y < rows; ++y, out += 320) {
    const uint32_t line = uint32_t(y) * stride;
    if constexpr (mode == Addressing::Byte) {
      if (line + 80 <= 0x10000) {
        std::memcpy(out, mem + size_t(line) * 4, 320);
        continue;
      }
    }
    for (uint32_t q = 0; q < 80; ++q) {
      const uint32_t counter = line + q;
      uint32_t a = counter;
      if constexpr (mode == Addressing::Dword) a = counter << 2;
      if constexpr (mode == Addressing::Word) a = (counter << 1) | ((counter >> wrap_bit) & 1);
      std::memcpy(out + q * 4, mem + size_t(a & 0xFFFF) * 4, 4);
    }
  }
}

// Vertical retrace for programs that poll 3DAh: the first twentieth of each
// frame of machine time.
bool InRetrace() {
  uint64_t now = dev::ClockNow();
  uint64_t k = now * kRetraceHz / kPitHz;
  uint64_t start = k * kPitHz / kRetraceHz;
  return now - start < kPitHz / kRetraceHz / 20;
}

// The picture as the scan-out reads it: palette indices and the palette
// (8-bit: each 6-bit component v is (v << 2) | (v >> 4)); 0x0 in a text
// mode.
struct Scanned {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width * height indices
  uint8_t palette[768] = {};
};

void ScanIndexed(Scanned& out) {
  thread_local std::vector<uint8_t> mem;
  int rows;
  uint32_t stride;
  Addressing addressing = Addressing::Byte;
  int wrap_bit = 13;
  {
    VgaLock lk;
    if (!vga.gc.Graphics()) {  // alphanumeric: no picture of ours
      out.width = out.height = 0;
      out.pixels.clear();
      return;
    }
    rows = vga.crtc.LinesRepeated() ? 200 : 400;
    stride = vga.crtc.LineStride();
    if (!vga.seq.Chain4()) {
      // Chain-4 stores are compacted already (address o >> 2); unchained
      // memory is read as the CRTC's address mode says.
      if (vga.crtc.DwordMode()) {
        addressing = Addressing::Dword;
      } else if (!vga.crtc.ByteMode()) {
        addressing = Addressing::Word;
        wrap_bit = vga.crtc.WrapBit();
      }
    }
    // The colour index i shows is the DAC register the pel mask lets through.
    for (int i = 0; i < 256; ++i) {
      const uint8_t* c = vga.dac.rgb[i & vga.dac.pel_mask];
      for (int k = 0; k < 3; ++k) out.palette[i * 3 + k] = uint8_t((c[k] << 2) | (c[k] >> 4));
    }
    FlushGatherLocked();
    out.width = 320;
    out.height = rows;
    out.pixels.resize(size_t(320) * rows);
    // Byte addressing, the modes the display sets: its lines are copies out
    // of memory, made here at once rather than from a copy of memory.
    if (addressing == Addressing::Byte) {
      ScanLines<Addressing::Byte>(vmem, rows, stride, 0, out.pixels.data());
      return;
    }
    mem.resize(kMemSize);
    std::memcpy(mem.data(), vmem, kMemSize);
  }
  const uint8_t* m = mem.data();
  uint8_t* d = out.pixels.data();
  switch (addressing) {
    case Addressing::Dword:
      ScanLines<Addressing::Dword>(m, rows, stride, 0, d);
      break;
    case Addressing::Word:
      ScanLines<Addressing::Word>(m, rows, stride, wrap_bit, d);
      break;
    case Addressing::Byte:
      break;  // scanned above
  }
}

// The VGA's picture last offered to the stream (VgaAtWait, on the program's
// thread; VgaOfferAgain from wherever the stream ends).
std::atomic<bool> offered{false};
std::atomic<uint64_t> offered_version{0};

}  // namespace

namespace dev {

void VgaReset() {
  VgaLock lk;
  PictureChangedLocked();
  SetTextLocked(3);
  DefaultPalette(vga.dac.rgb);
  ClearMemLocked();
}

void VgaSetMode13() {
  VgaLock lk;
  PictureChangedLocked();
  SetMode13Locked();
  ClearMemLocked();
}

void VgaSetMode13Keep() {
  VgaLock lk;
  PictureChangedLocked();
  SetMode13Locked();
}

void VgaSetText(uint8_t mode) {
  VgaLock lk;
  PictureChangedLocked();
  SetTextLocked(mode);
  ClearMemLocked();
}

void VgaSetTextKeep(uint8_t mode) {
  VgaLock lk;
  PictureChangedLocked();
  SetTextLocked(mode);
}

uint8_t VgaBiosMode() {
  VgaLock lk;
  return vga.bios_mode;
}

void VgaLoadDac(uint8_t first, uint16_t count, const uint8_t* rgb) {
  if (!rgb) return;
  VgaLock lk;
  PictureChangedLocked();
  uint8_t i = first;
  for (uint32_t k = 0; k < count; ++k, ++i) {
    for (int c = 0; c < 3; ++c) vga.dac.rgb[i][c] = rgb[k * 3 + c] & 0x3F;
  }
}

namespace {

void VgaOutLocked(uint16_t port, uint8_t v) {
  switch (port) {
    case 0x3C0:
      vga.attr.Write(v);
      break;
    case 0x3C2:
      vga.misc = v;
      break;
    case 0x3C4:
      vga.seq.index = v;
      break;
    case 0x3C5:
      vga.seq.Write(vga.seq.index, v);
      break;
    case 0x3C6:
      vga.dac.pel_mask = v;
      break;
    case 0x3C7:
      vga.dac.StartRead(v);
      break;
    case 0x3C8:
      vga.dac.StartWrite(v);
      break;
    case 0x3C9:
      vga.dac.WriteData(v);
      break;
    case 0x3CE:
      vga.gc.index = v;
      break;
    case 0x3CF:
      vga.gc.Write(v);
      break;
    case 0x3D4:
      vga.crtc.index = v;
      break;
    case 0x3D5:
      vga.crtc.Write(vga.crtc.index, v);
      break;
    default:
      break;
  }
}

void VgaOut(uint16_t port, uint8_t v) {
  VgaLock lk;
  PictureChangedLocked();
  VgaOutLocked(port, v);
}

// A word out (an index and its data, as the display sets the map mask): one
// lock for both bytes.
__attribute__((noinline)) void VgaOut16Unheld(uint16_t port, uint16_t v) {
  VgaLock lk;
  PictureChangedLocked();
  VgaOutLocked(port, static_cast<uint8_t>(v & 0xFF));
  VgaOutLocked(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(v >> 8));
}

// Held, the sequencer's index and data: the version moves once, at the
// release (VideoRelease).
void VgaOut16(uint16_t port, uint16_t v) {
  if (holds_here > 0 && port == 0x3C4) {
    CatchUpHeld();
    vga.seq.index = static_cast<uint8_t>(v & 0xFF);
    vga.seq.Write(vga.seq.index, static_cast<uint8_t>(v >> 8));
    return;
  }
  VgaOut16Unheld(port, v);
}

uint8_t VgaIn(uint16_t port) {
  VgaLock lk;
  switch (port) {
    case 0x3C0:
      return vga.attr.index;
    case 0x3C1:
      return vga.attr.Read();
    case 0x3C2:
      return 0;
    case 0x3C4:
      return vga.seq.index;
    case 0x3C5:
      return vga.seq.index < Sequencer::N ? vga.seq.reg[vga.seq.index] : 0xFF;
    case 0x3C6:
      return vga.dac.pel_mask;
    case 0x3C7:
      return vga.dac.reading ? 0x03 : 0x00;
    case 0x3C8:
      return vga.dac.write_index;
    case 0x3C9:
      return vga.dac.ReadData();
    case 0x3CC:
      return vga.misc;
    case 0x3CE:
      return vga.gc.index;
    case 0x3CF:
      return vga.gc.index < GraphicsController::N ? vga.gc.reg[vga.gc.index] : 0xFF;
    case 0x3D4:
      return vga.crtc.index;
    case 0x3D5:
      return vga.crtc.index < Crtc::N ? vga.crtc.reg[vga.crtc.index] : 0xFF;
    case 0x3DA: {
      vga.attr.data_next = false;  // reading input status 1 resets the flip-flop
      bool r = InRetrace();
      return static_cast<uint8_t>(r ? 0x09 : 0x00);
    }
    default:
      return 0xFF;
  }
}

}  // namespace

void VgaClaimPorts() { ClaimPorts(0x3C0, 0x3DF, &VgaOut, &VgaIn, &VgaOut16); }

void VgaRetrace() { retrace_count.fetch_add(1, std::memory_order_relaxed); }

void VgaAtWait() {
  const Outputs& o = TheOutputs();
  switch (o.at_wait()) {
    case Take::Nobody:
      offered.store(false, std::memory_order_relaxed);
      return;
    case Take::NotNow:
      return;
    case Take::Yes:
      break;
  }
  // Nothing the scan-out reads has changed since the last picture offered.
  const uint64_t v = picture_version.load(std::memory_order_relaxed);
  if (offered.load(std::memory_order_relaxed) && v == offered_version.load(std::memory_order_relaxed)) return;
  offered.store(true, std::memory_order_relaxed);
  offered_version.store(v, std::memory_order_relaxed);
  static Scanned scanned;  // the program's thread's
  ScanIndexed(scanned);
  if (scanned.width == 0) {  // a text mode: no picture
    o.vga_picture(nullptr, ClockNow());
    return;
  }
  FedPicture p;
  p.width = scanned.width;
  p.height = scanned.height;
  p.pixels = scanned.pixels.data();
  p.palette = scanned.palette;
  // The monitor's 4:3 box: 320 pixels across for 200 or 400 lines.
  p.pixel_x = 5;
  p.pixel_y = scanned.height > 200 ? 3 : 6;
  o.vga_picture(&p, ClockNow());
}

void VgaOfferAgain() { offered.store(false, std::memory_order_relaxed); }

}  // namespace dev

namespace {

__attribute__((noinline)) void VideoWriteOne(uint32_t offset, const uint8_t* src, size_t count,
                                             size_t src_stride) {
  dev::EnsurePowerOn();
  uint8_t mask;
  {
    VgaLock lk;
    PictureChangedLocked();
    mask = LogMask();
    if (src && offset < kPlaneSize && count > 0) {
      size_t n = std::min<size_t>(count, kPlaneSize - offset);
      const uint32_t lanes = vga.seq.lanes;
      if (Chain4MaskAll() && src_stride == 1) {
        FlushGatherLocked();
        std::memcpy(vmem + offset, src, n);
      } else if (src_stride == 4 && !vga.seq.Chain4()) {
        FlushGatherLocked();
        StoreStride4Lanes(offset, n, src, lanes);
      } else if (src_stride == 1) {
        StoreLocked(offset, n, [src](size_t k) { return src[k]; });
      } else {
        StoreLocked(offset, n, [src, src_stride](size_t k) { return src[k * src_stride]; });
      }
    }
  }
  if (dev::LogOn()) dev::Log(Ev::VideoWrite, mask, offset, static_cast<uint32_t>(count));
}

}  // namespace

namespace {

__attribute__((noinline)) void VideoWriteHeld(uint32_t offset, const uint8_t* src, size_t count) {
  PictureChangedLocked();
  GatherStride4Locked(offset, std::min<size_t>(count, kPlaneSize - offset), src, unsigned(vga.seq.plane));
  if (dev::LogOn()) dev::Log(Ev::VideoWrite, vga.seq.MapMask(), offset, static_cast<uint32_t>(count));
}

}  // namespace

namespace {

// A store as the bus makes it, with what an earlier one left carried out.
// Held, log off: a one-plane stride-4 store of a whole range (count within
// the window) that only adds its plane to the range open, opens one, or
// closes one that extends the copy before it.  False: the gather's slower
// way must take it.
inline __attribute__((always_inline)) bool GatherQuick(Gather& g, uint32_t offset, size_t count,
                                                       uintptr_t base, unsigned plane) {
  const uint8_t planes = static_cast<uint8_t>(g.planes | (1u << plane));
  Range& o = g.open;
  Range& w = g.whole;
  if (g.planes == 0) {
    o = Range{offset, count, base};
    g.planes = planes;
    return true;
  }
  if (o.offset == offset && o.n == count && o.base == base && planes != g.planes) {
    if (planes != 0x0F) {
      g.planes = planes;
      return true;
    }
    if (w.n != 0 && offset == w.offset + w.n && base == w.base + w.n * 4) {
      w.n += count;
      g.planes = 0;
      return true;
    }
  }
  return false;
}

void VideoWriteNow(uint32_t offset, const uint8_t* src, size_t count, size_t src_stride) {
  // Held: the display's one-plane strided stores go straight to the gather.
  // The picture's version moves at the release: a frontend reading it
  // meanwhile scans out only after that.
  if (holds_here > 0 && src_stride == 4 && vga.seq.plane >= 0 && src && offset < kPlaneSize && count > 0) {
    const unsigned plane = unsigned(vga.seq.plane);
    if (!dev::LogOn() && count <= kPlaneSize - offset &&
        GatherQuick(gather, offset, count, reinterpret_cast<uintptr_t>(src) - plane, plane)) {
      return;
    }
    VideoWriteHeld(offset, src, count);
    return;
  }
  VideoWriteOne(offset, src, count, src_stride);
}

void LatchMaskLocked(int16_t mask) {
  vga.seq.index = Sequencer::kMapMask;
  vga.seq.Write(Sequencer::kMapMask, static_cast<uint8_t>(mask));
}

// Four held stores that make one range of every plane: planes 0 to 3 in
// turn, each latched, stride 4, the same whole range within the window.
inline bool WholeRange(const HeldStore* s) {
  const HeldStore& a = s[0];
  if (a.mask != 0x01 || a.stride != 4 || a.src == nullptr || a.offset >= kPlaneSize || a.count == 0 ||
      a.count > kPlaneSize - a.offset) {
    return false;
  }
  for (int k = 1; k < 4; ++k) {
    const HeldStore& b = s[k];
    if (b.mask != (1 << k) || b.stride != 4 || b.offset != a.offset || b.count != a.count ||
        b.src != a.src + k)
      return false;
  }
  return true;
}

// The short way's stores and map mask, in the order the calls were made:
// each store sees the map mask it was made under.  Taken off the card
// first: what the stores call on the way finds nothing left to carry out.
// The run of one-plane stores a page copy makes goes through the gather
// here with the map mask and the gather in registers; anything else is
// made as the bus makes it, with the card brought up to date first.
__attribute__((noinline)) void CarryOutHeldLocked() {
  HeldCard& h = held_card;
  const HeldStore* const end = h.next;
  const int16_t last = h.mask;
  h.next = held_list;
  h.mask = -1;
  const bool quick = !vga.seq.Chain4() && !dev::LogOn();
  int16_t mask = -1;  // latched and not yet on the card
  int plane = vga.seq.plane;
  Gather g = gather;
  for (const HeldStore* s = held_list; s != end; ++s) {
    // The four stores of a range, planes 0 to 3 in turn under their own
    // masks, with nothing open: what the per-plane steps below come to,
    // in one.
    if (quick && g.planes == 0 && end - s >= 4 && WholeRange(s)) {
      const Range r{s->offset, s->count, reinterpret_cast<uintptr_t>(s->src)};
      Range& w = g.whole;
      if (w.n != 0 && r.offset == w.offset + w.n && r.base == w.base + w.n * 4) {
        w.n += r.n;
      } else {
        CopyRangeLocked(w);
        w = r;
      }
      g.open = r;
      mask = 0x08;
      plane = 3;
      s += 3;
      continue;
    }
    if (s->mask >= 0) {
      mask = s->mask;
      plane = kOnePlane[mask & 0x0F];  // looked at only when quick: unchained
    }
    if (quick && s->stride == 4 && plane >= 0 && s->src && s->offset < kPlaneSize && s->count > 0 &&
        s->count <= kPlaneSize - s->offset &&
        GatherQuick(g, s->offset, s->count, reinterpret_cast<uintptr_t>(s->src) - unsigned(plane),
                    unsigned(plane))) {
      continue;
    }
    gather = g;
    if (mask >= 0) LatchMaskLocked(mask);
    mask = -1;
    VideoWriteNow(s->offset, s->src, s->count, s->stride);
    g = gather;
    plane = vga.seq.plane;
  }
  gather = g;
  if (mask >= 0) LatchMaskLocked(mask);
  if (last >= 0) LatchMaskLocked(last);
}

}  // namespace

constinit thread_local HeldCard held_card = {nullptr, nullptr, -1};

void bus::VideoWrite(uint32_t offset, const uint8_t* src, size_t count, size_t src_stride) {
  if (holds_here > 0) CatchUpHeld();
  VideoWriteNow(offset, src, count, src_stride);
}

void VideoWrite(uint32_t offset, const uint8_t* src, size_t count, size_t src_stride) {
  held::VideoWrite(offset, src, count, src_stride);
}

void VideoFill(uint32_t offset, uint8_t value, size_t count) {
  dev::EnsurePowerOn();
  uint8_t mask;
  {
    VgaLock lk;
    PictureChangedLocked();
    mask = LogMask();
    if (offset < kPlaneSize && count > 0) {
      size_t n = std::min<size_t>(count, kPlaneSize - offset);
      if (Chain4MaskAll()) {
        FlushGatherLocked();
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
  if (plane > 3 || offset >= kPlaneSize) return 0;
  VgaLock lk;
  FlushGatherLocked();
  return vmem[size_t(offset) * 4 + plane];
}

void DacRead(uint8_t out[768]) {
  dev::EnsurePowerOn();
  VgaLock lk;
  std::memcpy(out, vga.dac.rgb, 768);
}

void ScanOut(Picture& out) {
  dev::EnsurePowerOn();
  thread_local Scanned pic;
  ScanIndexed(pic);
  out.width = pic.width;
  out.height = pic.height;
  out.rgb.resize(pic.pixels.size() * 3);
  for (size_t i = 0; i < pic.pixels.size(); ++i)
    std::memcpy(&out.rgb[i * 3], pic.palette + pic.pixels[i] * 3, 3);
}

void VideoHold() {
  dev::EnsurePowerOn();
  if (holds_here++ != 0) return;
  dev::TakeCounted(vga_mu);
  // With the log on every call is an event of its own: no short way.
  if (dev::LogOn()) return;
  dev::NoteProgramAtWork();
  held_card = HeldCard{held_list, held_list + kHeldStores, -1};
}

void VideoRelease() {
  if (holds_here == 0) return;  // not held: nothing to let go
  if (holds_here > 1) {
    --holds_here;
    return;
  }
  CatchUpHeld();  // still held: its stores find the card theirs
  held_card = HeldCard{nullptr, nullptr, -1};
  holds_here = 0;
  FlushGatherLocked();
  PictureChangedLocked();
  dev::ReleaseCounted(vga_mu);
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
