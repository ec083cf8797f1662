// The memory the DOS extender hands out: a fixed capacity with accounting.
// Every block is its own malloc, so the sanitizers see an overflow of any
// one of them.  There is no fragmentation model: the largest block that can
// be had is bounded only by the free total and MAX_BLOCK, so MaxAvail equals
// MemAvail.
#include <cstdlib>
#include <mutex>

#include "platform/vpc/core.h"
#include "platform/vpc/devices.h"

namespace vpc {
namespace {

std::mutex mem_mu;
uint64_t mem_capacity = DEFAULT_MEMORY;
uint64_t mem_in_use = 0;

uint64_t FreeLocked() { return mem_capacity > mem_in_use ? mem_capacity - mem_in_use : 0; }

}  // namespace

namespace core {
void MemorySetCapacity(uint64_t bytes) {
  std::lock_guard<std::mutex> lk(mem_mu);
  mem_capacity = bytes;
}
}  // namespace core

void* MemAlloc(size_t size) {
  dev::EnsurePowerOn();
  std::lock_guard<std::mutex> lk(mem_mu);
  if (size > MAX_BLOCK || size > FreeLocked()) return nullptr;
  // A request of 0 bytes still gets a pointer of its own, accounted as 0.
  void* p = std::malloc(size ? size : 1);
  if (!p) return nullptr;
  mem_in_use += size;
  return p;
}

void MemFree(void* block, size_t size) {
  dev::EnsurePowerOn();
  if (!block) return;
  std::free(block);
  std::lock_guard<std::mutex> lk(mem_mu);
  mem_in_use = size > mem_in_use ? 0 : mem_in_use - size;
}

size_t MemAvail() {
  dev::EnsurePowerOn();
  std::lock_guard<std::mutex> lk(mem_mu);
  return static_cast<size_t>(FreeLocked());
}

size_t MemMaxAvail() { return MemAvail(); }

void SetMemoryFree(size_t bytes) {
  dev::EnsurePowerOn();
  std::lock_guard<std::mutex> lk(mem_mu);
  mem_capacity = mem_in_use + bytes;
}

}  // namespace vpc
