// Real files made by other tools, decoded chunk by chunk and compared with
// ffmpeg's independent decoder (skipped when ffmpeg is not installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/Brenmoor.h"
#include "platform/rtl/system.h"
#include "tests/engine/decoding.h"
#include "tests/support/support.h"

namespace dectest {
namespace {

using namespace Brenmoor;

std::string SamplePath(const std::string& name) {
  return tsupport::Env("Z_SAMPLES", Z_SAMPLES_FALLBACK) + "/" + name;
}

// ffmpeg's pictures of the first `frames` frames, 320x200 rgb24 each; empty
// when ffmpeg cannot be run.
std::vector<uint8_t> FfmpegFrames(const std::string& path, int frames) {
  const std::string cmd = "ffmpeg -v error -nostdin -i '" + path + "' -frames:v " + std::to_string(frames) +
                          " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::vector<uint8_t> out(size_t(frames) * 64000 * 3);
  size_t got = 0;
  while (got < out.size()) {
    const size_t n = fread(out.data() + got, 1, out.size() - got, p);
    if (n == 0) break;
    got += n;
  }
  pclose(p);
  if (got != out.size()) return {};
  return out;
}

struct SampleCase {
  const char* file;
  int frames;  // how many to compare
};

class Samples : public ::testing::Test {
 protected:
  void TearDown() override {
    DoneFlic();
    if (page) rtl::FreeMem(page, TwkUnit::kPageSize);
  }
  uint8_t* page = nullptr;
  void EveryFrameMatchesFfmpeg(const SampleCase& c);
};

void Samples::EveryFrameMatchesFfmpeg(const SampleCase& c) {
  const std::string path = SamplePath(c.file);
  const std::vector<uint8_t> ref = FfmpegFrames(path, c.frames);
  if (ref.empty()) GTEST_SKIP() << "ffmpeg cannot be run on " << path;

  ASSERT_EQ(InitFlic(tsupport::PStr(path).data()), 0);
  ASSERT_EQ(ReadFrames(1, uint16_t(c.frames)), 0);
  ASSERT_EQ(head.height, 200);
  page = static_cast<uint8_t*>(rtl::GetMem(TwkUnit::kPageSize));
  std::memset(page, 0, TwkUnit::kPageSize);
  const TwkUnit::Target to{page, nullptr, 200};
  std::memset(curpal, 0, sizeof curpal);

  FramesList frame = StartFrame;
  for (int f = 0; f < c.frames; ++f) {
    ASSERT_NE(frame, nullptr);
    // The frame decoder of playback, without its waits.
    ASSERT_EQ(PlayFrame(frame, to, false), 0) << "frame " << f;
    ASSERT_EQ(Offset, frame->FrameSize) << "frame " << f << ": every chunk taken whole";
    // Our 6-bit components against ffmpeg's 8-bit ones.
    const uint8_t* want = ref.data() + size_t(f) * 192000;
    for (uint32_t n = 0; n < 64000; ++n) {
      const uint8_t* e = curpal[page[n]];
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(e[k], want[3 * n + k] >> 2)
            << c.file << " frame " << f << " line " << n / 320 << " column " << n % 320 << " component " << k;
    }
    frame = frame->Next;
  }
}

// APACHE.FLI holds line-compressed packets of size 0 that carry no pixel
// byte; a decoder that reads one there loses step from the first of them.
TEST_F(Samples, ApacheFli) { EveryFrameMatchesFfmpeg({"APACHE.FLI", 64}); }
// A colour chunk and a line-compressed chunk in every frame.
TEST_F(Samples, Test2Fli) { EveryFrameMatchesFfmpeg({"test2.fli", 90}); }
TEST_F(Samples, EnginesFli) { EveryFrameMatchesFfmpeg({"fli-engines.fli", 60}); }

}  // namespace
}  // namespace dectest
