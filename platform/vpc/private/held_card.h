// The held card's short way: what the display's page copy includes, beside
// vpc.h, to reach the card in a few instructions while it holds it
// (VideoHold).  Nothing else outside the machine needs it: vpc::Out16 and
// vpc::VideoWrite take the same way, a call away.
//
// A thread that holds the card with the log off (the page copy: 642
// map-mask writes and 640 stores in one hold) leaves its stores in a list
// and its map mask in a latch, in the caller; the machine carries them out
// in order, exactly as the calls would have, before this thread touches the
// card any other way and at the release.  Nobody else reaches the card
// meanwhile, so nobody sees the difference.  Both fields are null on every
// other thread.  The log is looked at when the card is taken: with it on,
// every call of the hold is an event of its own; turned on during a hold, it
// begins with the calls after the release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vpc/vpc.h"

namespace vpc {

// The bus: every word out and video store reaches the machine through these.
namespace bus {
VPC_API void Out16(uint16_t port, uint16_t value);
VPC_API void VideoWrite(uint32_t offset, const uint8_t* src, size_t count, size_t src_stride);
}  // namespace bus

struct HeldStore {
  const uint8_t* src;
  uint32_t offset;
  uint32_t count;
  uint32_t stride;
  int16_t mask;  // the map mask latched when it was made; -1: the card's own
};
struct HeldCard {
  HeldStore* next;  // room from next to end
  HeldStore* end;
  int16_t mask;  // the map mask written since the list was carried out; -1: none
};
#ifdef __EMSCRIPTEN__
extern VPC_API constinit thread_local HeldCard held_card;
#else
extern VPC_API constinit thread_local HeldCard held_card __attribute__((tls_model("initial-exec")));
#endif

namespace held {

// vpc::Out16 and vpc::VideoWrite, inline: the sequencer's map mask (index 2
// at 3C4h) latched, a store listed, while the calling thread holds the card.
inline void Out16(uint16_t port, uint16_t value) {
  HeldCard& h = held_card;
  if (port == 0x3C4 && (value & 0xFF) == 0x02 && h.end != nullptr) {
    h.mask = static_cast<int16_t>(value >> 8);
    return;
  }
  bus::Out16(port, value);
}

inline void VideoWrite(uint32_t offset, const uint8_t* src, size_t count, size_t src_stride = 1) {
  HeldCard& h = held_card;
  if (h.next != h.end && count <= UINT32_MAX && src_stride <= UINT32_MAX) {
    *h.next++ =
        HeldStore{src, offset, static_cast<uint32_t>(count), static_cast<uint32_t>(src_stride), h.mask};
    return;
  }
  bus::VideoWrite(offset, src, count, src_stride);
}

}  // namespace held
}  // namespace vpc
