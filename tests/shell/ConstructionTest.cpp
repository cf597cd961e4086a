// The instance in-process: construction order results, and main's answer
// when an allocation fails. A replaced global operator new counts and, on
// request, fails the n-th allocation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "plugin/CreateEffect.h"
#include "plugin/LevelConvolver.h"
#include "tests/support/TestHost.h"

namespace {
int gAllocations = 0;
int gFailAt = -1;  // the allocation number that fails; -1: none
}  // namespace

void* operator new(std::size_t size) {
  if (gFailAt >= 0 && gAllocations++ == gFailAt) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST(Construction, FreshStateAfterConstructor) {
  tw::LevelConvolver fx(&twtest::testHostCallback);
  ASSERT_TRUE(fx.isValid());
  EXPECT_EQ(fx.currentEnvelope(), 0.0f);
  EXPECT_EQ(fx.currentWritePos(), 0);
  EXPECT_EQ(fx.getSampleRate(), 44100.0f);
  EXPECT_EQ(fx.getBlockSize(), 1024);
  EXPECT_GT(sizeof(tw::LevelConvolver), 100u * 1024u);
}

TEST(Construction, EveryFailedAllocationGivesNullFromMain) {
  // Count the allocations of one successful construction, then fail each.
  gAllocations = 0;
  gFailAt = 1 << 30;
  vst2::AEffect* fx = tw::createEffect(&twtest::testHostCallback);
  ASSERT_NE(fx, nullptr);
  const int needed = gAllocations;
  gFailAt = -1;
  fx->dispatcher(fx, vst2::effClose, 0, 0, nullptr, 0.0f);
  ASSERT_GE(needed, 3);  // the instance and its two histories
  for (int n = 0; n < needed; ++n) {
    gAllocations = 0;
    gFailAt = n;
    EXPECT_EQ(tw::createEffect(&twtest::testHostCallback), nullptr) << "failing allocation " << n;
    gFailAt = -1;
  }
}
