// The one way bytes from a file are read: a bounded reader over [p, end).
//
// Checked reads (Get8, Get16, Get32, Take, Skip) stop at the end: they
// return false and move nothing.  The unchecked twins (U8, U16, U32, Bytes,
// Pass) are for after one Has(n) that covers them.  All values are
// little-endian.  Held in a local, the two pointers stay in registers: no
// store through a page pointer can alias them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtl {

// Little-endian values at a place known to hold them.
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct Reader {
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;

  Reader() = default;
  Reader(const void* bytes, size_t n) : p(static_cast<const uint8_t*>(bytes)), end(p + n) {}

  size_t Left() const { return size_t(end - p); }
  bool Has(size_t n) const { return n <= Left(); }
  bool AtEnd() const { return p >= end; }

  // ---- unchecked: the caller has made sure the bytes are there
  uint8_t U8() { return *p++; }
  uint16_t U16() {
    const uint16_t v = Le16(p);
    p += 2;
    return v;
  }
  uint32_t U32() {
    const uint32_t v = Le32(p);
    p += 4;
    return v;
  }
  const uint8_t* Bytes(size_t n) {
    const uint8_t* s = p;
    p += n;
    return s;
  }
  void Pass(size_t n) { p += n; }

  // ---- checked: false at the end, and nothing moves
  bool Get8(uint8_t& v) {
    if (!Has(1)) return false;
    v = U8();
    return true;
  }
  bool Get16(uint16_t& v) {
    if (!Has(2)) return false;
    v = U16();
    return true;
  }
  bool Get32(uint32_t& v) {
    if (!Has(4)) return false;
    v = U32();
    return true;
  }
  bool Take(size_t n, const uint8_t*& s) {
    if (!Has(n)) return false;
    s = Bytes(n);
    return true;
  }
  bool Skip(size_t n) {
    if (!Has(n)) return false;
    p += n;
    return true;
  }
};

}  // namespace rtl
