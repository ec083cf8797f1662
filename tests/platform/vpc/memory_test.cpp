// The extender's memory: limits, the boundary at the free total, accounting.
#include <thread>
#include <vector>

#include "tests/platform/vpc/fixture.h"

namespace {

using Memory = Machine;

// Each row sets the free total afresh, asks once and frees what came back, so no row depends on
// the one before it.
TEST_F(Memory, RequestsAgainstTheBlockLimitAndTheFreeTotal) {
  struct Case {
    const char* name;
    size_t free;
    size_t request;
    bool granted;
  };
  const Case cases[] = {
      {"largest block", 1 << 20, vpc::kMaxBlock, true},
      {"one past the largest block", 1 << 20, vpc::kMaxBlock + 1, false},
      {"64 KiB", 1 << 20, 65536, false},
      {"exactly the free total", 1000, 1000, true},
      {"one past the free total", 1000, 1001, false},
      {"anything with nothing free", 0, 1, false},
      {"zero bytes with nothing free", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::SetMemoryFree(c.free);
    void* p = vpc::MemAlloc(c.request);
    EXPECT_EQ(p != nullptr, c.granted);
    // A grant costs exactly the bytes asked for and a refusal costs nothing: with 1000 free,
    // asking for 1000 leaves 0, while asking for 1001 leaves 1000.
    EXPECT_EQ(vpc::MemAvail(), c.granted ? c.free - c.request : c.free);
    EXPECT_EQ(vpc::MemMaxAvail(), vpc::MemAvail());
    // In a refused row p is null while the size may not be zero; the total must still read c.free
    // afterwards, so that size must not be credited.
    vpc::MemFree(p, c.request);
    EXPECT_EQ(vpc::MemAvail(), c.free);
  }
}

TEST_F(Memory, BlocksAreUsableAndAccountedUntilFreed) {
  vpc::SetMemoryFree(200000);
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 3; ++i) {
    auto* p = static_cast<uint8_t*>(vpc::MemAlloc(64000));
    ASSERT_NE(p, nullptr);
    p[0] = uint8_t(i);
    p[63999] = uint8_t(i);  // the whole block is there
    blocks.push_back(p);
  }
  EXPECT_EQ(vpc::MemAvail(), 200000u - 3 * 64000);
  // Three blocks take 192000 of the 200000 bytes; the 8000 left cannot hold a fourth until one is
  // freed.
  EXPECT_EQ(vpc::MemAlloc(64000), nullptr);
  vpc::MemFree(blocks[1], 64000);
  EXPECT_EQ(vpc::MemAvail(), 200000u - 2 * 64000);
  void* again = vpc::MemAlloc(64000);
  EXPECT_NE(again, nullptr);
  vpc::MemFree(again, 64000);
  vpc::MemFree(blocks[0], 64000);
  vpc::MemFree(blocks[2], 64000);
  EXPECT_EQ(vpc::MemAvail(), 200000u);
}

TEST_F(Memory, ZeroByteBlocksAreDistinctAndCostNothing) {
  vpc::SetMemoryFree(10);
  void* a = vpc::MemAlloc(0);
  void* b = vpc::MemAlloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(vpc::MemAvail(), 10u);
  vpc::MemFree(a, 0);
  vpc::MemFree(b, 0);
  vpc::MemFree(nullptr, 0);  // a nil block is ignored
  EXPECT_EQ(vpc::MemAvail(), 10u);
}

TEST_F(Memory, ResetLeavesBlocksAlone) {
  vpc::SetMemoryFree(5000);
  void* p = vpc::MemAlloc(3000);
  ASSERT_NE(p, nullptr);
  vpc::Reset();
  // Reset neither frees the block nor restores the total: 5000 - 3000 is still 2000, and p is
  // still the caller's to free.
  EXPECT_EQ(vpc::MemAvail(), 2000u);
  vpc::MemFree(p, 3000);
}

TEST_F(Memory, ConcurrentUseKeepsTheAccountsStraight) {
  // Four threads holding ten blocks of 1000 bytes need 40000 at the peak, exactly the free total;
  // a lost or doubled update shows in the final sum.
  vpc::SetMemoryFree(4 * 10 * 1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int round = 0; round < 2000; ++round) {
        void* held[10];
        for (auto& h : held) h = vpc::MemAlloc(1000);
        for (auto& h : held) vpc::MemFree(h, h ? 1000 : 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(vpc::MemAvail(), 40000u);
}

}  // namespace
