/*
 * Sends the replaced operator new forms through one helper that adds the requested size to a
 * shared total while a flag is up, then takes the memory from the C allocator.
 * startCountingBytes() clears the total and raises the flag; stopCountingBytes() lowers it and
 * returns the total. The delete forms subtract nothing, so memory freed in between still counts.
 */
#include "bench/CountingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gCounting{false};
std::atomic<size_t> gCountedBytes{0};

void* countedAllocate(size_t size, size_t alignment) {
  // Counted before the size is adjusted below, so the total holds what the caller asked for, not
  // the padding.
  if (gCounting.load(std::memory_order_relaxed)) gCountedBytes.fetch_add(size);
  // malloc(0) may return null, which the throwing forms would take for a failed allocation.
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at alignment 64
  // become 163 / 64 * 64 = 128.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

}  // namespace

void* operator new(size_t size) {
  void* p = countedAllocate(size, alignof(std::max_align_t));
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return countedAllocate(size, alignof(std::max_align_t));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return countedAllocate(size, alignof(std::max_align_t));
}
void* operator new(size_t size, std::align_val_t a) {
  void* p = countedAllocate(size, static_cast<size_t>(a));
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size, std::align_val_t a) { return operator new(size, a); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return countedAllocate(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return countedAllocate(size, static_cast<size_t>(a));
}
// free() accepts blocks from both malloc and aligned_alloc, so the sized and aligned forms can
// ignore their extra arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace twbench {

void startCountingBytes() {
  gCountedBytes.store(0);
  gCounting.store(true);
}

size_t stopCountingBytes() {
  gCounting.store(false);
  return gCountedBytes.load();
}

}  // namespace twbench
