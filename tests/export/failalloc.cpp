// Loaded with LD_PRELOAD: every malloc, calloc, realloc and operator new of
// the process is counted once armed, and the Nth one fails as glibc's fail
// (NULL and errno ENOMEM, or std::bad_alloc for operator new), once; every
// other goes to glibc's own allocator.  The program under test arms it through the functions below,
// found with dlsym (they are absent when the shim is not loaded).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Atomic: the counts stay right whatever thread allocates.
uint64_t counted = 0;  // allocations since arming
uint64_t fail_at = 0;  // the one that fails (1-based), 0: none
bool armed = false;
bool failed = false;  // the Nth one came and failed

bool FailThisOne() {
  if (!__atomic_load_n(&armed, __ATOMIC_RELAXED)) return false;
  const uint64_t n = __atomic_add_fetch(&counted, 1, __ATOMIC_RELAXED);
  if (n != __atomic_load_n(&fail_at, __ATOMIC_RELAXED)) return false;
  __atomic_store_n(&failed, true, __ATOMIC_RELAXED);
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void zfail_arm(uint64_t nth) {
  __atomic_store_n(&counted, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&failed, false, __ATOMIC_RELAXED);
  __atomic_store_n(&fail_at, nth, __ATOMIC_RELAXED);
  __atomic_store_n(&armed, true, __ATOMIC_RELAXED);
}
__attribute__((visibility("default"))) void zfail_disarm(void) {
  __atomic_store_n(&armed, false, __ATOMIC_RELAXED);
}
__attribute__((visibility("default"))) uint64_t zfail_counted(void) {
  return __atomic_load_n(&counted, __ATOMIC_RELAXED);
}
__attribute__((visibility("default"))) int zfail_failed(void) {
  return __atomic_load_n(&failed, __ATOMIC_RELAXED);
}

__attribute__((visibility("default"))) void* malloc(size_t n) {
  return FailThisOne() ? nullptr : __libc_malloc(n);
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
  return FailThisOne() ? nullptr : __libc_calloc(n, size);
}
__attribute__((visibility("default"))) void* realloc(void* p, size_t n) {
  // realloc(p, 0) frees: nothing to fail.
  if (n != 0 && FailThisOne()) return nullptr;
  return __libc_realloc(p, n);
}
__attribute__((visibility("default"))) void free(void* p) { __libc_free(p); }

}  // extern "C"

namespace {

void* New(size_t n) {
  if (FailThisOne()) throw std::bad_alloc();
  void* p = __libc_malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* NewAligned(size_t n, std::align_val_t a) {
  if (FailThisOne()) throw std::bad_alloc();
  void* p = __libc_memalign(static_cast<size_t>(a), n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

__attribute__((visibility("default"))) void* operator new(size_t n) { return New(n); }
__attribute__((visibility("default"))) void* operator new[](size_t n) { return New(n); }
__attribute__((visibility("default"))) void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return FailThisOne() ? nullptr : __libc_malloc(n ? n : 1);
}
__attribute__((visibility("default"))) void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return FailThisOne() ? nullptr : __libc_malloc(n ? n : 1);
}
__attribute__((visibility("default"))) void* operator new(size_t n, std::align_val_t a) {
  return NewAligned(n, a);
}
__attribute__((visibility("default"))) void* operator new[](size_t n, std::align_val_t a) {
  return NewAligned(n, a);
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { __libc_free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept { __libc_free(p); }
__attribute__((visibility("default"))) void operator delete(void* p, size_t) noexcept { __libc_free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
__attribute__((visibility("default"))) void operator delete(void* p, std::align_val_t) noexcept {
  __libc_free(p);
}
__attribute__((visibility("default"))) void operator delete[](void* p, std::align_val_t) noexcept {
  __libc_free(p);
}
__attribute__((visibility("default"))) void operator delete(void* p, size_t, std::align_val_t) noexcept {
  __libc_free(p);
}
__attribute__((visibility("default"))) void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  __libc_free(p);
}
