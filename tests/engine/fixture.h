// Shared by the engine tests: FLIC files on disk made with the writer, the
// store as plain bytes, and a clean engine for every test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/Brenmoor.h"
#include "platform/vpc/vpc.h"
#include "tools/flicwriter/flicwriter.h"
#include "tests/support/support.h"

namespace enginetest {

using flicw::Bytes;

using tsupport::PStr;

// A frame whose one chunk carries `size` bytes that tell frames apart.
inline flicw::Frame NumberedFrame(int index, size_t size = 40) {
  Bytes payload(size);
  // The first byte moves on by 31 per frame, modulo 256: frame 0 begins 0, 7, 14 and frame 1
  // begins 31, 38, 45. Indexes 256 apart give equal bytes.
  for (size_t k = 0; k < size; ++k) payload[k] = uint8_t(index * 31 + k * 7);
  return flicw::MakeFrame({flicw::MakeChunk(7, payload)});
}

inline flicw::Flic NumberedFlic(int frames, size_t size = 40) {
  flicw::Flic f;
  for (int i = 0; i < frames; ++i) f.AddFrame(NumberedFrame(i, size));
  return f;
}

struct StoredFrame {
  Bytes data;
  uint16_t chunks;
  bool operator==(const StoredFrame&) const = default;
};

// Copies the bytes out of the linked list, so the result can be compared after the list has
// changed.
inline std::vector<StoredFrame> Stored() {
  std::vector<StoredFrame> out;
  for (Brenmoor::FramesList p = Brenmoor::StartFrame; p; p = p->Next) {
    StoredFrame s;
    // A frame of size 0 leaves data empty and its FrameData pointer unread.
    if (p->FrameSize) s.data.assign(p->FrameData, p->FrameData + p->FrameSize);
    s.chunks = p->Chunks;
    out.push_back(s);
  }
  return out;
}

// What the store must hold after loading frames [first, first + count) of f.
inline std::vector<StoredFrame> Expected(const flicw::Flic& f, size_t first, size_t count) {
  std::vector<StoredFrame> out;
  size_t seen = 0;
  for (const auto& p : f.pieces) {
    if (!p.isFrame) continue;
    // Only frames advance seen, so other pieces use up no index. An explicit chunkCount wins over
    // the real number of chunks, even when the two disagree.
    if (seen >= first && seen < first + count)
      out.push_back({p.frame.Body(), p.frame.chunkCount.value_or(uint16_t(p.frame.chunks.size()))});
    ++seen;
  }
  return out;
}

class EngineTest : public ::testing::Test {
 public:
  void SetUp() override {
    Brenmoor::DoneFlic();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Names of parameterized tests contain slashes, which would otherwise split the directory
    // name.
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / ("engine_test_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Taken after DoneFlic, so that memory held by an earlier test is not missing from the
    // baseline.
    startFree_ = vpc::MemAvail();
  }
  void TearDown() override {
    Brenmoor::DoneFlic();
    // Undoes any limit a test has set; it follows DoneFlic so that memory given back there cannot
    // shift the restored figure.
    vpc::SetMemoryFree(startFree_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const flicw::Flic& f) {
    const std::string p = Path(name);
    EXPECT_TRUE(f.Write(p));
    return p;
  }
  uint8_t Open(const std::string& path) { return Brenmoor::InitFlic(PStr(path).data()); }

  std::filesystem::path dir_;
  size_t startFree_ = 0;
};

}  // namespace enginetest
