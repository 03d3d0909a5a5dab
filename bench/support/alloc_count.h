// Counts the process's heap allocations made through operator new (every C++ container and
// string allocation) and their releases through operator delete, so a benchmark can report
// allocations per iteration and blocks still held.
#ifndef DREF_BENCH_SUPPORT_ALLOC_COUNT_H_
#define DREF_BENCH_SUPPORT_ALLOC_COUNT_H_

#include <cstdint>

namespace dref_bench {

// Allocations through any form of operator new since the process started.
std::uint64_t AllocationCount();

// Blocks taken through operator new and not yet given back through operator delete.
std::int64_t LiveAllocationCount();

}  // namespace dref_bench

#endif  // DREF_BENCH_SUPPORT_ALLOC_COUNT_H_
