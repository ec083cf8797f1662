// Decoding single chunks through the frame decoder, without the waits: a
// hand-built frame, both pages as separate heap blocks (so the sanitizers see
// a write past either), and the picture the pages should hold afterwards.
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
    Brenmoor::data = static_cast<uint8_t*>(rtl::GetMem(Brenmoor::BufSize, Brenmoor::kBufSlack));
    std::memset(Brenmoor::data, 0, Brenmoor::BufSize);
    page1 = static_cast<uint8_t*>(rtl::GetMem(TwkUnit::kPageSize));
    page2 = static_cast<uint8_t*>(rtl::GetMem(TwkUnit::kPageSize));
    Pattern();
    Brenmoor::head = {};
    Brenmoor::fhead = {};
    lines = 200;
  }
  // Both pages hold a pattern unlike anything a test writes.
  void Pattern() {
    for (uint32_t n = 0; n < TwkUnit::kPageSize; ++n) {
      page1[n] = uint8_t(n * 13 + 5);
      page2[n] = uint8_t(n * 7 + 201);
    }
  }
  void TearDown() override {
    Brenmoor::CurrentFrame = nullptr;
    Brenmoor::Offset = 0;
    rtl::FreeMem(page1, TwkUnit::kPageSize);
    rtl::FreeMem(page2, TwkUnit::kPageSize);
    rtl::FreeMem(Brenmoor::data, Brenmoor::BufSize);
    Brenmoor::data = nullptr;
  }

  // The decoders' target: both pages always, so that a 200-line chunk that
  // reaches page 2 shows.
  TwkUnit::Target To() const { return {page1, page2, lines}; }

  // Makes the current frame: a chunk header of `type` (whose length field
  // says 6 + `length`), then `body`.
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
  }

  // The frame through the frame decoder playback uses, without its waits;
  // returns how far the read position moved past the chunk header.
  int32_t Play() {
    EXPECT_EQ(Brenmoor::PlayFrame(&rec, To(), false), 0);
    return Brenmoor::Offset - 6;
  }

  // Decodes `payload` as one chunk of `type`.
  int32_t Decode(uint16_t type, const Bytes& payload) {
    MakeFrame(type, uint32_t(payload.size()), payload);
    return Play();
  }

  // The pages as they are now, to build the expected picture from.
  void Snapshot() {
    want1.assign(page1, page1 + TwkUnit::kPageSize);
    want2.assign(page2, page2 + TwkUnit::kPageSize);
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
      const uint8_t* got = pg == 0 ? page1 : page2;
      const Bytes& want = pg == 0 ? want1 : want2;
      for (uint32_t n = 0; n < TwkUnit::kPageSize; ++n) {
        if (got[n] != want[n]) {
          ADD_FAILURE() << what << ": page " << pg + 1 << " byte " << n << " (line " << n / 320 + 200 * pg
                        << ", column " << n % 320 << ") is " << int(got[n]) << ", want " << int(want[n]);
          return;
        }
      }
    }
  }

  uint8_t* page1 = nullptr;
  uint8_t* page2 = nullptr;
  uint32_t lines = 200;
  std::unique_ptr<uint8_t[]> frame;
  size_t frameSize = 0;
  Brenmoor::FramesRec rec{};
  Bytes want1, want2;
};

}  // namespace dectest
