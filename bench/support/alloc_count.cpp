// Replaces the global allocation functions with counting forwards to malloc and free.
#include "alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Both counters are constant-initialised, so allocations made by static initialisers in other
// source files already find them ready.
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_deallocations{0};

// A zero size asks malloc for one byte, because malloc(0) may return null, which would be taken
// here for exhausted memory.
void* CountedAlloc(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* CountedAlignedAlloc(std::size_t size, std::align_val_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(align);
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at alignment 64
  // give 163 / 64 * 64 = 128.
  const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
  if (void* p = std::aligned_alloc(a, rounded)) return p;
  throw std::bad_alloc();
}

// Deleting null is legal and must not count, or the live count would drop without a block
// returned. One function serves every delete below, since free takes blocks from both malloc and
// aligned_alloc.
void CountedFree(void* p) {
  if (p == nullptr) return;
  g_deallocations.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

namespace dref_bench {

std::uint64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

std::int64_t LiveAllocationCount() {
  // The two loads are separate, so the difference is exact only while no other thread allocates or
  // frees.
  return static_cast<std::int64_t>(g_allocations.load(std::memory_order_relaxed)) -
         static_cast<std::int64_t>(g_deallocations.load(std::memory_order_relaxed));
}

}  // namespace dref_bench

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  return CountedAlignedAlloc(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return CountedAlignedAlloc(size, align);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size);
  } catch (...) {
    // An exception leaving this noexcept function would end the process, so failure becomes the
    // null that nothrow callers test for.
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
// The size goes unused: free needs only the pointer.
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }
