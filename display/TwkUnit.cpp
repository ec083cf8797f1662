// The tweaked 320x400 four-plane mode: switched on through the graphics
// kernel and the TWK256 driver, presented plane by plane.
#include <cstring>

#include "display/TwkUnit.h"
#include "engine/Brenmoor.h"
#include "platform/rtl/graph.h"
#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"

namespace TwkUnit {

namespace {

constexpr uint16_t SeqIndex = 0x3C4;
constexpr uint16_t MapMaskPlane0 = 0x0102;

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
  GraphDriver = rtl::InstallUserDriver("Twk256", AutoDetectPointer);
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

  if (rtl::MaxAvail() < int32_t(PageSize)) return Brenmoor::fe_NotEnoughMemory;
  screen21 = static_cast<VirScreenPtr>(rtl::GetMem(PageSize));
  s21seg = reinterpret_cast<uint8_t*>(screen21);
  s21ofs = uint16_t(reinterpret_cast<uint8_t*>(screen21) - s21seg);
  if (s21ofs != 0) rtl::Halt(0);

  if (rtl::MaxAvail() < int32_t(PageSize)) {
    ReleasePages();
    return Brenmoor::fe_NotEnoughMemory;
  }
  screen22 = static_cast<VirScreenPtr>(rtl::GetMem(PageSize));
  s22seg = reinterpret_cast<uint8_t*>(screen22);
  s22ofs = uint16_t(reinterpret_cast<uint8_t*>(screen22) - s22seg);
  if (s22ofs != 0) rtl::Halt(0);
  return 0;
}

void TwkClearPage2() {
  if (s21seg) std::memset(s21seg, 0, PageSize);
  if (s22seg) std::memset(s22seg, 0, PageSize);
}

// Each group of 800 page bytes goes out in four strided passes, one per
// plane, so the map mask changes 4 times per group instead of per pixel.
void TwkCopyVir(const uint8_t* sourceseg, uint16_t startpos) {
  vpc::Out16(SeqIndex, MapMaskPlane0);
  if (sourceseg == nullptr) return;
  uint32_t s = 0, d = startpos;
  for (int group = 0; group < 80; ++group) {
    for (unsigned p = 0; p < 4; ++p) {
      if (p != 0) vpc::Out16(SeqIndex, uint16_t(((1u << p) << 8) | 0x02));
      vpc::VideoWrite(d, sourceseg + s + p, 200, 4);
    }
    vpc::Out16(SeqIndex, MapMaskPlane0);
    s += 800;
    d += 200;
  }
}

void TwkCopyPage2() {
  TwkCopyVir(s21seg, 0);
  TwkCopyVir(s22seg, 16000);
}

}  // namespace TwkUnit
