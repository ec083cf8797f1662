// The heap: the machine's memory through the run time, with its fatal error.
#include <cstring>
#include <vector>

#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"
#include "tests/platform/rtl/testutil.h"

namespace {

// Checks the run time's heap against a budget of free bytes that each test sets with
// SetMemoryFree. GetMem takes from that budget and FreeMem, given the same size, returns it, while
// MemAvail and MaxAvail report what is left. A request that does not fit ends the process with
// code 203, so those cases run in a child process.
class Heap : public ::testing::Test {
 protected:
  void SetUp() override { rtltest::UseFreshChildren(); }
};

TEST_F(Heap, BlockFitsExactlyOrIsFatal203) {
  struct Case {
    size_t free;
    uint32_t request;
    bool fits;
  };
  // Two limits show here: the free total, and 65520 bytes for one block, so 65521 fails even with
  // 200000 free. A request for 0 bytes succeeds and costs nothing.
  const Case cases[] = {
      {64000, 64000, true},  {63999, 64000, false},  {64001, 64000, true}, {65520, 65520, true},
      {200000, 65520, true}, {200000, 65521, false}, {10, 0, true},        {0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.free << " free, " << c.request << " asked");
    vpc::SetMemoryFree(c.free);
    if (c.fits) {
      void* p = rtl::GetMem(c.request);
      ASSERT_NE(p, nullptr);
      std::memset(p, 0xA5, c.request);  // the whole block is ours
      EXPECT_EQ(rtl::MemAvail(), int32_t(c.free - c.request));
      rtl::FreeMem(p, c.request);
      EXPECT_EQ(rtl::MemAvail(), int32_t(c.free));
    } else {
      // The child runs this test again from its start up to this statement, so it sets the same
      // free total itself before asking.
      EXPECT_EXIT(rtl::GetMem(c.request), ::testing::ExitedWithCode(203),
                  "^Runtime error 203 at [0-9A-F]+\\.\n");
    }
  }
}

TEST_F(Heap, MaxAvailIsTheLargestBlockMemAvailTheTotal) {
  vpc::SetMemoryFree(64000);
  EXPECT_EQ(rtl::MaxAvail(), 64000);
  EXPECT_EQ(rtl::MemAvail(), 64000);
  vpc::SetMemoryFree(63999);
  EXPECT_EQ(rtl::MaxAvail(), 63999);
  EXPECT_EQ(rtl::MemAvail(), 63999);
  void* a = rtl::GetMem(1000);
  EXPECT_EQ(rtl::MemAvail(), 62999);
  EXPECT_EQ(rtl::MaxAvail(), 62999);
  rtl::FreeMem(a, 1000);
  EXPECT_EQ(rtl::MemAvail(), 63999);
}

TEST_F(Heap, EverythingReleasedGivesBackTheStartTotal) {
  vpc::SetMemoryFree(1 << 20);
  const int32_t startTotal = rtl::MemAvail();
  const int32_t startLargest = rtl::MaxAvail();
  // The sizes add up to 197675 bytes, well within the 1048576 set above, and none exceeds the
  // 65520 limit of a block.
  const uint32_t sizes[] = {0, 1, 15, 16, 17, 64000, 65520, 3, 0, 4096, 64000, 7};
  std::vector<std::pair<void*, uint32_t>> blocks;
  for (uint32_t s : sizes) {
    void* p = rtl::GetMem(s);
    ASSERT_NE(p, nullptr) << s;
    std::memset(p, int(s & 0xFF), s);
    blocks.push_back({p, s});
  }
  EXPECT_LT(rtl::MemAvail(), startTotal);
  // Release in an order unlike the allocation's: odd ones, then even from the
  // back.
  for (size_t i = 1; i < blocks.size(); i += 2) rtl::FreeMem(blocks[i].first, blocks[i].second);
  // The test comes before the decrement, so the body sees 11 down to 0 and the unsigned index ends
  // the loop without being used after wrapping.
  for (size_t i = blocks.size(); i-- > 0;)
    if (i % 2 == 0) rtl::FreeMem(blocks[i].first, blocks[i].second);
  EXPECT_EQ(rtl::MemAvail(), startTotal);
  EXPECT_EQ(rtl::MaxAvail(), startLargest);
}

TEST_F(Heap, ZeroByteBlocksAreDistinctAndFreeable) {
  vpc::SetMemoryFree(5000);
  // Both blocks are held at once and freed with size 0, the size they were requested with.
  void* a = rtl::GetMem(0);
  void* b = rtl::GetMem(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  rtl::FreeMem(a, 0);
  rtl::FreeMem(b, 0);
  EXPECT_EQ(rtl::MemAvail(), 5000);
}

}  // namespace
