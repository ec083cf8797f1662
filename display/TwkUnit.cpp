// The tweaked 320x400 four-plane mode: switched on through the graphics
// kernel and the TWK256 driver, presented plane by plane.
#include <cstring>

#include "display/TwkUnit.h"
#include "platform/rtl/graph.h"
#include "platform/rtl/system.h"
#include "platform/vpc/private/held_card.h"
#include "platform/vpc/vpc.h"

namespace TwkUnit {

namespace {

constexpr uint16_t kSeqIndex = 0x3C4;
constexpr uint16_t kMapMaskPlane0 = 0x0102;

// InitTweak's locals, shared with its nested functions.
rtl::AutoDetectFunc AutoDetectPointer = nullptr;
int16_t GraphDriver = 0;
int16_t GraphMode = 0;
int16_t ErrorCode = 0;

int16_t DetectVGA256() {
  // The driver image is linked in; a rejected image shows as a failed
  // InitGraph.
  (void)rtl::RegisterBGIdriver(rtl::TWEAK);
  return 0;
}

bool Initialize() {
  AutoDetectPointer = DetectVGA256;
  // The driver number it returns is not used: InitGraph detects.
  (void)rtl::InstallUserDriver("Twk256", AutoDetectPointer);
  GraphDriver = rtl::Detect;
  rtl::InitGraph(GraphDriver, GraphMode, "");
  ErrorCode = rtl::GraphResult();
  return ErrorCode == rtl::grOk;
}

}  // namespace

uint8_t InitTweak() {
  // A failed switch leaves nothing to present on: report it, take no page.
  if (!Initialize()) return Brenmoor::fe_WrongResolution;
  // Pages of an earlier playback are not used again; without this they
  // would be lost, as DoneFlic only sees the newest pair.
  ReleasePages();

  if (rtl::MaxAvail() < int32_t(kPageSize)) return Brenmoor::fe_NotEnoughMemory;
  // Each block starts at offset 0 of its "segment" (flat memory), so the
  // offset test and stop of a segmented machine have nothing to catch here.
  screen21 = static_cast<VirScreenPtr>(rtl::GetMem(kPageSize));
  s21seg = reinterpret_cast<uint8_t*>(screen21);

  if (rtl::MaxAvail() < int32_t(kPageSize)) {
    ReleasePages();
    return Brenmoor::fe_NotEnoughMemory;
  }
  screen22 = static_cast<VirScreenPtr>(rtl::GetMem(kPageSize));
  s22seg = reinterpret_cast<uint8_t*>(screen22);
  return 0;
}

void TwkClearPage2() {
  if (s21seg) std::memset(s21seg, 0, kPageSize);
  if (s22seg) std::memset(s22seg, 0, kPageSize);
}

// Each group of 800 page bytes goes out in four strided passes, one per
// plane, so the map mask changes 4 times per group instead of per pixel.
// The system's rule: the mask goes back to plane 0 after every group, 321
// writes per page; the machine's log shows each one, so they stay.
void TwkCopyVir(const uint8_t* sourceseg, uint16_t startpos) {
  vpc::held::Out16(kSeqIndex, kMapMaskPlane0);
  if (sourceseg == nullptr) return;
  uint32_t s = 0, d = startpos;
  for (int group = 0; group < 80; ++group) {
    for (unsigned p = 0; p < 4; ++p) {
      if (p != 0) vpc::held::Out16(kSeqIndex, uint16_t(((1u << p) << 8) | 0x02));
      vpc::held::VideoWrite(d, sourceseg + s + p, 200, 4);
    }
    vpc::held::Out16(kSeqIndex, kMapMaskPlane0);
    s += 800;
    d += 200;
  }
}

// Both pages with the card held: its lock is taken once for the 642 port
// writes and 640 stores, not at each, and they take the held card's short
// way.
void TwkCopyPage2() {
  vpc::VideoHold();
  TwkCopyVir(s21seg, 0);
  TwkCopyVir(s22seg, 16000);
  vpc::VideoRelease();
}

}  // namespace TwkUnit
