// Fuzz entry: a byte string played as a FLIC file from open to close, the way
// every host drives the engine: InitFlic, ReadFrames(1, 0), one pass of
// Zindelo, back to text mode, DoneFlic.  Nothing is shown and time is
// simulated, so a run is deterministic.
//
// Built twice: under libFuzzer (clang, -DZ_FUZZ=ON) and with the replay main
// of replay_main.cpp in the normal builds, where ctest plays every corpus and
// regression file through it.
//
// Then the same bytes the way the files the system refuses are shown: the
// walk through the frames (a prefix chunk, F5FAh frames, chunks stepped over,
// a cut-off end), the system's verdict, and every chunk of every whole frame
// through the engine's decoders into a picture of the file's size (up to
// 16 MiB of pixels; a larger picture is the walk alone).
//
// Besides crashes and sanitizer reports, a run aborts when the engine's heap
// does not come back to its start total after DoneFlic (a leak on some path),
// and when the system's verdict that the hosts tell, read from the bytes
// alone, is not the result the engine gave.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include "engine/Brenmoor.h"
#include "engine/decoders.h"
#include "flic/walk.h"
#include "platform/rtl/crt.h"
#include "platform/rtl/graph.h"
#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"

namespace {

constexpr uint16_t kEsc = 0x011B;
// Playback speed handed to Zindelo: 1 ms per chunk (14 ms for .FLI).  The
// file's own speed can be anything up to 2^31 - 1 ms, which in simulated time
// is still 2^31 timer interrupts to deliver per chunk: the fuzzer would see a
// hang where the engine only waits as told.  The speed changes nothing but the
// waits, so the harness overrides it instead of patching the input.
constexpr uint16_t kSpeed = 1;

int flicFd = -1;
std::string flicPath;

void StartMachine() {
  vpc::SetClockMode(vpc::ClockMode::Simulated);
  vpc::SetDisplay(vpc::Display::None);
  rtl::SystemInit(false);
  rtl::CrtInit();
  rtl::GraphInit();
  Brenmoor::StartUp();
  // An anonymous in-memory file: no disk traffic, nothing left behind.
  flicFd = memfd_create("flic_fuzz", 0);
  if (flicFd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  flicPath = "/proc/self/fd/" + std::to_string(flicFd);
}

void PutFile(const uint8_t* bytes, size_t size) {
  if (ftruncate(flicFd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(flicFd, bytes + done, size - done, off_t(done));
    if (n <= 0) std::abort();
    done += size_t(n);
  }
}

// The path of the files the system refuses, without the machine's waits.
void ShowAnyway(const uint8_t* bytes, size_t size) {
  if (size < Brenmoor::kFliHeadSize) return;
  flic::MemorySource src(bytes, size);
  const flic::Header h = flic::DecodeHeader(bytes);
  if (h.magic != Brenmoor::kFliMagic && h.magic != Brenmoor::kFlcMagic) return;
  const flic::Verdict v = flic::SystemVerdict(src, h);
  const flic::Walk w = flic::WalkFrames(src, h);
  (void)flic::Note(v, h, w);
  (void)flic::CountChunks(src, w);
  const uint64_t area = uint64_t(h.width) * h.height;
  if (area == 0 || area > (uint64_t(16) << 20)) return;
  std::vector<uint8_t> picture(size_t(area), 0), payload;
  uint8_t palette[256][3] = {};
  Brenmoor::Target to;
  to.page1 = picture.data();
  to.lines = h.height;
  to.width = h.width;
  to.pageLines = h.height;
  to.widthRuns = true;
  for (const flic::Frame& f : w.frames) {
    const uint8_t* data = bytes + f.at + Brenmoor::FrameHeadSize;
    rtl::Reader in(data, f.length - Brenmoor::FrameHeadSize);
    flic::Chunk c;
    for (uint32_t k = 0; k < f.chunks && flic::NextChunk(in, data, c); ++k) {
      const size_t n = c.payload.Left();
      payload.assign(c.payload.p, c.payload.p + n);
      payload.resize(n + Brenmoor::kBufSlack);
      Brenmoor::DecodeChunk(c.type, rtl::Reader(payload.data(), n), to, palette);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static bool started = false;
  // FLIC_FUZZ_VERBOSE=1: the result code of every input (for the replay).
  static const bool verbose = std::getenv("FLIC_FUZZ_VERBOSE") != nullptr;
  if (!started) {
    StartMachine();
    started = true;
  }
  PutFile(bytes, size);

  const size_t freeAtStart = vpc::MemAvail();
  uint8_t name[256];
  name[0] = uint8_t(flicPath.size());
  std::memcpy(name + 1, flicPath.data(), flicPath.size());

  uint8_t rc = Brenmoor::InitFlic(name);
  if (rc == 0) rc = Brenmoor::ReadFrames(1, 0);
  if (rc == 0) {
    // The engine tests the keyboard once per pass: one pass.
    vpc::ScriptKeyAfterPolls(vpc::KeyPolls() + 1, kEsc);
    rc = Brenmoor::Zindelo(kSpeed);
    vpc::BiosSetMode(3);
  }
  Brenmoor::DoneFlic();
  if (verbose) std::printf("  result %u\n", unsigned(rc));
  // What the hosts say the system does with the file (flic/walk.h's verdict,
  // read from the bytes alone) is what it did, short of memory aside.
  if (rc != Brenmoor::fe_NotEnoughMemory) {
    flic::MemorySource src(bytes, size);
    const flic::Header h = size >= Brenmoor::kFliHeadSize ? flic::DecodeHeader(bytes) : flic::Header{};
    const flic::Verdict v = flic::SystemVerdict(src, h);
    if (v.code != rc) {
      std::fprintf(stderr, "flic_fuzz: the engine gave %u, the verdict says %u (%s)\n", unsigned(rc),
                   unsigned(v.code), v.why.c_str());
      std::abort();
    }
  }

  if (vpc::MemAvail() != freeAtStart) {
    std::fprintf(stderr, "flic_fuzz: heap not given back (result %u): %zu bytes free before, %zu after\n",
                 unsigned(rc), freeAtStart, size_t(vpc::MemAvail()));
    std::abort();
  }
  // Power-on state again: no key or scripted key carries over to the next
  // input, and the vectors are the BIOS's own.
  vpc::Reset();
  ShowAnyway(bytes, size);
  return 0;
}
