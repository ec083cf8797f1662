// The graphics kernel: a table of user drivers (a name, an auto-detect
// function and, once known, the driver's image), detection, and the mode set
// a driver image describes.  State is per module, like the rest of the run
// time.
//
// A driver image:
//   0  4    magic "ZDRV"
//   4  1    format version, 1
//   5  2    image length L, little-endian, checksum included (at most 4096)
//   7  1    name length n (1..8), then n bytes: upper-case letters and digits
//   .  1    mode count (1..16); per mode:
//             1 byte name length k (1..40), k printable bytes,
//             1 byte write count w (0..64), w writes of 5 bytes:
//               port (2, little-endian, a VGA port 3C0h..3DFh),
//               width (1 or 2), value (2, little-endian; the high byte is 0
//               for a byte write)
//   L-2 2   Fletcher-16 of bytes 0..L-3: first sum, then second sum
// Setting a mode is BIOS mode 13h and then the mode's writes in order.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/graph.h"
#include "platform/rtl/reader.h"
#include "platform/vpc/vpc.h"

namespace rtl {
namespace {

constexpr size_t kMaxImage = 4096;
constexpr int kMaxDrivers = 10;

struct PortWrite {
  uint16_t port;
  uint8_t width;
  uint16_t value;
};

struct DriverMode {
  std::string name;
  std::vector<PortWrite> writes;
};

struct DriverImage {
  std::string name;
  std::vector<DriverMode> modes;
};

struct DriverEntry {
  std::string name;  // upper case
  AutoDetectFunc detect = nullptr;
  bool has_image = false;
  DriverImage image;
};

DriverEntry drivers[kMaxDrivers];
int driver_count = 0;
int16_t status = grOk;

std::string Upper(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Reads the header first and never past the length it states (nor past
// `avail` when the caller knows how many bytes there are).
bool ParseImage(const uint8_t* img, size_t avail, DriverImage& out) {
  if (!img || avail < 7) return false;
  if (std::memcmp(img, "ZDRV", 4) != 0 || img[4] != 1) return false;
  size_t len = Le16(img + 5);
  if (len < 12 || len > kMaxImage || len > avail) return false;
  // The kit's rule: an image whose checksum does not match is refused, even
  // when every field in it would parse.
  unsigned s1 = 0, s2 = 0;
  for (size_t i = 0; i + 2 < len; ++i) {
    s1 = (s1 + img[i]) % 255;
    s2 = (s2 + s1) % 255;
  }
  if (img[len - 2] != s1 || img[len - 1] != s2) return false;
  Reader in(img + 7, len - 2 - 7);
  uint8_t n;
  const uint8_t* p;
  if (!in.Get8(n) || n < 1 || n > 8 || !in.Take(n, p)) return false;
  DriverImage d;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isupper(p[i]) && !std::isdigit(p[i])) return false;
  }
  d.name.assign(reinterpret_cast<const char*>(p), n);
  uint8_t modes;
  if (!in.Get8(modes) || modes < 1 || modes > 16) return false;
  for (size_t m = 0; m < modes; ++m) {
    DriverMode dm;
    uint8_t k;
    if (!in.Get8(k) || k < 1 || k > 40 || !in.Take(k, p)) return false;
    for (size_t i = 0; i < k; ++i) {
      if (p[i] < 0x20 || p[i] > 0x7E) return false;
    }
    dm.name.assign(reinterpret_cast<const char*>(p), k);
    uint8_t w;
    if (!in.Get8(w) || w > 64 || !in.Has(size_t(w) * 5)) return false;
    for (size_t i = 0; i < w; ++i) {
      PortWrite pw;
      pw.port = in.U16();
      pw.width = in.U8();
      pw.value = in.U16();
      if (pw.port < 0x3C0 || pw.port > 0x3DF) return false;
      if (pw.width != 1 && pw.width != 2) return false;
      if (pw.width == 1 && pw.value > 0xFF) return false;
      dm.writes.push_back(pw);
    }
    d.modes.push_back(std::move(dm));
  }
  if (!in.AtEnd()) return false;  // bytes left over: not an image we made
  out = std::move(d);
  return true;
}

int FindDriver(const std::string& upper) {
  for (int i = 0; i < driver_count; ++i) {
    if (drivers[i].name == upper) return i;
  }
  return -1;
}

// The table entry of `upper`, made when new; -1 (status grError) when the
// table is full.  Installing or registering a name again updates its entry.
int EntryFor(const std::string& upper) {
  int i = FindDriver(upper);
  if (i >= 0) return i;
  if (driver_count == kMaxDrivers) {
    status = grError;
    return -1;
  }
  i = driver_count++;
  drivers[i] = DriverEntry{};
  drivers[i].name = upper;
  return i;
}

// The driver file NAME.BGI under `path`; false with status set when absent
// or malformed.
bool LoadDriverFile(const char* path, DriverEntry& e) {
  std::string file = path ? path : "";
  if (!file.empty() && file.back() != '/' && file.back() != '\\') file += '/';
  file += e.name + ".BGI";
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) {
    status = grFileNotFound;
    return false;
  }
  std::vector<uint8_t> buf(kMaxImage + 1);
  size_t got = 0;
  for (;;) {
    ssize_t r = ::read(fd, buf.data() + got, buf.size() - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
    if (got == buf.size()) break;
  }
  ::close(fd);
  DriverImage img;
  if (got > kMaxImage || !ParseImage(buf.data(), got, img) || img.name != e.name) {
    status = grInvalidDriver;
    return false;
  }
  e.image = std::move(img);
  e.has_image = true;
  return true;
}

void SetMode(const DriverMode& m) {
  vpc::BiosSetMode(0x13);
  for (const PortWrite& w : m.writes) {
    if (w.width == 2) {
      vpc::Out16(w.port, w.value);
    } else {
      vpc::Out8(w.port, static_cast<uint8_t>(w.value));
    }
  }
}

}  // namespace

void GraphInit() {
  for (DriverEntry& e : drivers) e = DriverEntry{};
  driver_count = 0;
  status = grOk;
}

int16_t InstallUserDriver(const char* name, AutoDetectFunc detect) {
  std::string upper = Upper(name);
  // A program that installs at every mode switch never fills the table.
  int i = EntryFor(upper);
  if (i < 0) return grError;
  drivers[i].detect = detect;
  return static_cast<int16_t>(i + 1);
}

int16_t RegisterBGIdriver(const void* image) {
  DriverImage img;
  if (!ParseImage(static_cast<const uint8_t*>(image), kMaxImage, img)) {
    status = grInvalidDriver;
    return grInvalidDriver;
  }
  int i = EntryFor(img.name);
  if (i < 0) return grError;
  drivers[i].image = std::move(img);
  drivers[i].has_image = true;
  return static_cast<int16_t>(i + 1);
}

void InitGraph(int16_t& driver, int16_t& mode, const char* path) {
  int sel = -1;
  int16_t m = mode;
  if (driver == Detect) {
    // Indexing, not iterators: a detect function may register a driver and
    // so add an entry while the table is walked.
    for (int i = 0; i < driver_count && sel < 0; ++i) {
      if (!drivers[i].detect) continue;
      int16_t r = drivers[i].detect();
      if (r >= 0) {
        sel = i;
        m = r;
      }
    }
    if (sel < 0) {
      status = grNotDetected;
      driver = grNotDetected;
      return;
    }
  } else if (driver >= 1 && driver <= driver_count) {
    sel = driver - 1;
  } else {
    status = grInvalidDriver;
    driver = grInvalidDriver;
    return;
  }
  DriverEntry& e = drivers[sel];
  if (!e.has_image && !LoadDriverFile(path, e)) {
    driver = status;
    return;
  }
  if (m < 0 || static_cast<size_t>(m) >= e.image.modes.size()) {
    status = grInvalidMode;
    driver = grInvalidMode;
    return;
  }
  SetMode(e.image.modes[static_cast<size_t>(m)]);
  driver = static_cast<int16_t>(sel + 1);
  mode = m;
  status = grOk;
}

int16_t GraphResult() {
  int16_t r = status;
  status = grOk;
  return r;
}

}  // namespace rtl
