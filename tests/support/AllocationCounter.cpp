/*
 * Replaces the global new and delete with versions built on malloc that count calls and bytes and
 * can refuse one chosen call. Every new form ends in allocate, which numbers the call and compares
 * that number with the armed one; the throwing forms go through allocateOrThrow, which turns null
 * into std::bad_alloc. The state is three atomics shared by all threads.
 */
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace {

// Constant-initialized, so allocations made by static constructors before main are counted
// correctly.
std::atomic<long> gCount{0};
std::atomic<long long> gBytes{0};
std::atomic<long> gFailAt{-1};  // allocation number that fails; -1: none

// Returns null for the allocation that is meant to fail.
void* allocate(std::size_t size, std::size_t alignment) {
  // fetch_add returns the old value, so numbering starts at 0. A refused call uses up its number
  // too, which is why a retry succeeds.
  const long n = gCount.fetch_add(1, std::memory_order_relaxed);
  gBytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
  if (n == gFailAt.load(std::memory_order_relaxed)) return nullptr;
  // malloc(0) may return null, which would pass for a failure; new must return a real pointer even
  // for size 0.
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
#if defined(_WIN32)
  // Memory from here must go back through _aligned_free; free cannot take it.
  return _aligned_malloc(size, alignment);
#else
  // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
  // 128.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  if (void* p = allocate(size, alignment)) return p;
  throw std::bad_alloc();
}

// The partner of an over-aligned allocation.
void releaseAligned(void* p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

constexpr std::size_t kDefault = alignof(std::max_align_t);

}  // namespace

namespace twtest {

long allocationCount() { return gCount.load(std::memory_order_relaxed); }
long long allocatedBytes() { return gBytes.load(std::memory_order_relaxed); }
void failAllocation(long n) {
  // Turns the relative n into an absolute number: after 40 calls, n = 2 stores 42, so two more
  // succeed first. Calls from other threads count as well.
  gFailAt.store(n < 0 ? -1 : allocationCount() + n, std::memory_order_relaxed);
}

}  // namespace twtest

// The replaced global forms. malloc and free underneath, so gcc's
// mismatched-new-delete analysis sees pairs it cannot prove; it is silenced
// here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) { return allocateOrThrow(size, kDefault); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, kDefault); }
// Calls allocate directly, since an exception leaving a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, kDefault);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, kDefault);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}
// No delete form lowers the counters, so they are running totals and not memory in use.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(p); }
#pragma GCC diagnostic pop
