#include "talvek/algo_interface.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using talvek::AlgoInterface;

// Virtual-table slot of a virtual member function, read from its member-pointer representation.
template <typename Member>
std::ptrdiff_t VtableSlot(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(std::uintptr_t), "member pointer of two words");
  std::uintptr_t words[2];
  std::memcpy(words, &member, sizeof(words));
#if defined(__arm__) || defined(__aarch64__)
  // ARM C++ ABI: the first word is the byte offset, the low bit of the second marks virtual.
  EXPECT_EQ(words[1] & 1u, 1u);
  return static_cast<std::ptrdiff_t>(words[0] / sizeof(void*));
#else
  // Itanium C++ ABI: the first word is 1 plus the byte offset.
  EXPECT_EQ(words[0] & 1u, 1u);
  return static_cast<std::ptrdiff_t>((words[0] - 1) / sizeof(void*));
#endif
}

// The host library is built apart from libdref: each operation must keep its place. Operation
// n sits in slot n - 1; the two destructor forms take slots 0 and 1.
TEST(AlgoInterface, OperationsKeepTheirVirtualTableOrder) {
  const struct {
    const char* name;
    std::ptrdiff_t slot;
    int operation;
  } ops[] = {
      {"setLogLevel", VtableSlot(&AlgoInterface::setLogLevel), 3},
      {"setMemPool", VtableSlot(&AlgoInterface::setMemPool), 4},
      {"initDetector", VtableSlot(&AlgoInterface::initDetector), 5},
      {"initClassifier", VtableSlot(&AlgoInterface::initClassifier), 6},
      {"release", VtableSlot(&AlgoInterface::release), 7},
      {"processDetector", VtableSlot(&AlgoInterface::processDetector), 10},
      {"processClassifier", VtableSlot(&AlgoInterface::processClassifier), 11},
      {"getResultDetector", VtableSlot(&AlgoInterface::getResultDetector), 13},
      {"getResultClassifier", VtableSlot(&AlgoInterface::getResultClassifier), 14},
  };
  for (const auto& op : ops) EXPECT_EQ(op.slot + 1, op.operation) << op.name;
}

}  // namespace
