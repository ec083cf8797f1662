// Decoding single chunks without the playback loop: a hand-built frame, both
// pages as separate heap blocks (so the sanitizers see a write past either),
// and the picture the pages should hold afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "display/TwkUnit.h"
#include "engine/Brenmoor.h"
#include "platform/rtl/system.h"
#include "tools/flicwriter/flicwriter.h"

namespace dectest {

using flicw::Bytes;

inline Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(uint8_t(x));
  return out;
}
inline Bytes W(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) flicw::Put16(out, uint16_t(x));
  return out;
}
inline Bytes Rep(size_t n, uint8_t v) { return Bytes(n, v); }
inline Bytes Seq(size_t n, uint8_t first) {
  Bytes out(n);
  for (size_t k = 0; k < n; ++k) out[k] = uint8_t(first + k);
  return out;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A write the chunk should make: bytes from (line, column) on, by byte
// offset within the line's page.
struct Put {
  uint32_t y, x;
  Bytes bytes;
};

class Decoding : public ::testing::Test {
 protected:
  void SetUp() override {
    Brenmoor::data = static_cast<uint8_t*>(rtl::GetMem(Brenmoor::BufSize));
    std::memset(Brenmoor::data, 0, Brenmoor::BufSize);
    TwkUnit::screen21 = static_cast<TwkUnit::VirScreenPtr>(rtl::GetMem(TwkUnit::PageSize));
    TwkUnit::screen22 = static_cast<TwkUnit::VirScreenPtr>(rtl::GetMem(TwkUnit::PageSize));
    TwkUnit::s21seg = reinterpret_cast<uint8_t*>(TwkUnit::screen21);
    TwkUnit::s22seg = reinterpret_cast<uint8_t*>(TwkUnit::screen22);
    Pattern();
    Brenmoor::head = {};
    Brenmoor::head.height = 200;
  }
  // Both pages hold a pattern unlike anything a test writes.
  static void Pattern() {
    for (uint32_t n = 0; n < TwkUnit::PageSize; ++n) {
      TwkUnit::s21seg[n] = uint8_t(n * 13 + 5);
      TwkUnit::s22seg[n] = uint8_t(n * 7 + 201);
    }
  }
  void TearDown() override {
    Brenmoor::CurrentFrame = nullptr;
    Brenmoor::Offset = 0;
    TwkUnit::ReleasePages();
    rtl::FreeMem(Brenmoor::data, Brenmoor::BufSize);
    Brenmoor::data = nullptr;
  }

  // Makes the current frame: a chunk header of `type` (whose length field
  // says 6 + `length`), then `body`; the cursor stands after the header.
  void MakeFrame(uint16_t type, uint32_t length, const Bytes& body) {
    Bytes f;
    flicw::Put32(f, 6 + length);
    flicw::Put16(f, type);
    f.insert(f.end(), body.begin(), body.end());
    frameSize = f.size();
    // Exactly the frame's bytes, so a read past them is caught.
    frame.reset(new uint8_t[frameSize]);
    std::memcpy(frame.get(), f.data(), frameSize);
    rec = {};
    rec.FrameData = frame.get();
    rec.FrameSize = uint16_t(frameSize);
    rec.Chunks = 1;
    Brenmoor::CurrentFrame = &rec;
    Brenmoor::Offset = 6;
  }

  static void Dispatch(uint16_t type, uint16_t length) {
    using namespace Brenmoor;
    switch (type) {
      case FLI_LC: ReadLineCompressed(length); break;
      case FLI_DELTA: ReadDeltaCompressed(length); break;
      case FLI_BRUN: ReadRunLength(length); break;
      case FLI_256: ReadColorMap(length, 255); break;
      case FLI_Color: ReadColorMap(length, 63); break;
      case FLI_COPY: CopyUncompressed(); break;
      case FLI_BLACK: SetBlack(); break;
      default: ReadMiniOrInfo(length); break;
    }
  }

  // Decodes `payload` as one chunk of `type`; returns how far the read
  // position moved.
  int32_t Decode(uint16_t type, const Bytes& payload) {
    MakeFrame(type, uint32_t(payload.size()), payload);
    Dispatch(type, uint16_t(payload.size()));
    return Brenmoor::Offset - 6;
  }

  // The pages as they are now, to build the expected picture from.
  void Snapshot() {
    want1.assign(TwkUnit::s21seg, TwkUnit::s21seg + TwkUnit::PageSize);
    want2.assign(TwkUnit::s22seg, TwkUnit::s22seg + TwkUnit::PageSize);
  }
  void Apply(const Put& p) {
    Bytes& page = p.y < 200 ? want1 : want2;
    const size_t at = (p.y % 200) * 320 + p.x;
    ASSERT_LE(at + p.bytes.size(), page.size());
    std::copy(p.bytes.begin(), p.bytes.end(), page.begin() + long(at));
  }
  // Both pages byte-exact against want1/want2; names the first difference.
  void ExpectPages(const std::string& what) {
    for (int pg = 0; pg < 2; ++pg) {
      const uint8_t* got = pg == 0 ? TwkUnit::s21seg : TwkUnit::s22seg;
      const Bytes& want = pg == 0 ? want1 : want2;
      for (uint32_t n = 0; n < TwkUnit::PageSize; ++n) {
        if (got[n] != want[n]) {
          ADD_FAILURE() << what << ": page " << pg + 1 << " byte " << n << " (line " << n / 320 + 200 * pg
                        << ", column " << n % 320 << ") is " << int(got[n]) << ", want " << int(want[n]);
          return;
        }
      }
    }
  }

  std::unique_ptr<uint8_t[]> frame;
  size_t frameSize = 0;
  Brenmoor::FramesRec rec{};
  Bytes want1, want2;
};

}  // namespace dectest
