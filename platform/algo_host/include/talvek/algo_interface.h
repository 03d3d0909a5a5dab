// Interface of the algorithm host: a factory and the detector object it returns.
//
// Shared by libdref and the host library, which are built apart, so the order of the virtual
// operations and the layout of the result records must not change. Operations return 0 on
// success. Order on one object: createAlgoInterface, setLogLevel, setMemPool, one init
// operation (release at once when it fails); per image a process operation and, when that
// returned 0, its get-result operation; at teardown release, then deletion.
// The init records (AlgoInitParam, MemPoolInfo) live until the caller's init of the detector
// returns, the image until the frame ends; the host copies what it keeps.
#ifndef TALVEK_ALGO_INTERFACE_H_
#define TALVEK_ALGO_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PkImage;

namespace talvek {

// Lives until the caller's init returns; the host copies what it keeps.
struct AlgoInitParam {
  std::string modelPath;  // model directory followed by the model-configuration path
  std::string workDir;    // model directory followed by "/."
  int32_t algoPlatform;   // 1 "SM" platforms, 2 "MTK"
  std::string reserved;   // always empty
};

// Lives until the caller's init returns, past the init operation that follows setMemPool; the
// host copies what it keeps.
struct MemPoolInfo {
  void* mempoolHandle;    // null when no pool was given
  std::string ownerName;  // owner name of the host's pool allocations
};

// One classifier result; the host returns one per class, position = class id.
struct ClassResult {
  int32_t classId;
  float prob;
};

// One detector box, in pixels of the processed image.
struct AlgoBBox {
  int32_t id;
  float prob;
  int32_t bbox_class;  // 0 body, 1 face
  size_t batch;
  int32_t x;
  int32_t y;
  int32_t w;
  int32_t h;
};

static_assert(sizeof(ClassResult) == 8, "ClassResult layout");
static_assert(offsetof(ClassResult, classId) == 0, "ClassResult layout");
static_assert(offsetof(ClassResult, prob) == 4, "ClassResult layout");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(AlgoBBox) == 40, "AlgoBBox layout");
static_assert(offsetof(AlgoBBox, id) == 0, "AlgoBBox layout");
static_assert(offsetof(AlgoBBox, prob) == 4, "AlgoBBox layout");
static_assert(offsetof(AlgoBBox, bbox_class) == 8, "AlgoBBox layout");
static_assert(offsetof(AlgoBBox, batch) == 16, "AlgoBBox layout");
static_assert(offsetof(AlgoBBox, x) == 24, "AlgoBBox layout");
static_assert(offsetof(AlgoBBox, y) == 28, "AlgoBBox layout");
static_assert(offsetof(AlgoBBox, w) == 32, "AlgoBBox layout");
static_assert(offsetof(AlgoBBox, h) == 36, "AlgoBBox layout");
#endif

// One detector or classifier of the host. The declaration order below is the virtual-table
// order; the destructor takes the first two slots (complete and deleting forms).
class AlgoInterface {
 public:
  virtual ~AlgoInterface() = default;
  virtual int setLogLevel(int category, int level) = 0;
  virtual int setMemPool(const MemPoolInfo* info) = 0;
  virtual int initDetector(const AlgoInitParam* param) = 0;
  virtual int initClassifier(const AlgoInitParam* param) = 0;
  virtual int release() = 0;
  virtual int reserved8() = 0;  // not used by libdref
  virtual int reserved9() = 0;  // not used by libdref
  virtual int processDetector(const PkImage* image) = 0;
  virtual int processClassifier(const PkImage* image) = 0;
  virtual int reserved12() = 0;  // not used by libdref
  // Fill the empty list with the results of the last processed image.
  virtual int getResultDetector(std::vector<AlgoBBox>* boxes) = 0;
  virtual int getResultClassifier(std::vector<ClassResult>* results) = 0;
};

// Returns a new host object, owned by the caller.
__attribute__((visibility("default"))) std::unique_ptr<AlgoInterface> createAlgoInterface();

}  // namespace talvek

#endif  // TALVEK_ALGO_INTERFACE_H_
