// Process-wide memory interface: buffers from the vendor memory pool, or from the heap.
#ifndef DREF_SRC_UTILS_MEM_INTF_H_
#define DREF_SRC_UTILS_MEM_INTF_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// Owner name of every pool allocation and of the algorithm objects: "dref_algo".
extern const std::string kAlgoName;

// Buffer record filled by MemIntf::memAlloc or by the pool library. It crosses into the pool
// library, so its layout is fixed. Owned by the caller.
struct MemBuf {
  void* ptr;         // start of the buffer
  int32_t fd;        // buffer descriptor; -1 for a heap buffer
  int32_t reserved;  // filled by the pool; 0 for a heap buffer
  int32_t size;      // bytes; the request for a heap buffer
  int32_t realSize;  // bytes actually reserved; the request for a heap buffer
};
// 64-bit targets only: the pool library expects exactly this record.
static_assert(sizeof(MemBuf) == 24, "MemBuf is 24 bytes without gaps");
static_assert(offsetof(MemBuf, fd) == 8, "MemBuf::fd at 8");
static_assert(offsetof(MemBuf, reserved) == 12, "MemBuf::reserved at 12");
static_assert(offsetof(MemBuf, size) == 16, "MemBuf::size at 16");
static_assert(offsetof(MemBuf, realSize) == 20, "MemBuf::realSize at 20");

// Functions of the pool library "libpelk.mempool.so".
// MemPoolAlloc(pool, size, ownerName, callerTag, out, 0, status): *status 0 means `out` holds a
// buffer of at least `size` bytes; the result is not used.
using MemPoolAllocFunc = int32_t (*)(void* pool, int32_t size, const char* ownerName,
                                     const char* callerTag, MemBuf* out, int32_t flags,
                                     int32_t* status);
// MemPoolFree(pool, ptr): 0 when the pool took the buffer back, anything else when it did not
// (also for a buffer it never handed out).
using MemPoolFreeFunc = int32_t (*)(void* pool, void* ptr);
// Resolved so that the pool is complete, never called.
using MemPoolCacheSyncFunc = int32_t (*)(void* pool, void* ptr);

// The one memory interface of the process, shared by every engine.
//
// initInter and deinitInter are serialised by one process-wide lock. memAlloc and memFree take
// no lock on their way and may run on any thread at any time, also while another thread starts
// or stops the interface; only the memFree that gives back the last pool buffer after a stop
// takes that lock, to close the pool library. A buffer that came from the pool goes to `free` only
// when the pool refuses it: memFree hands every buffer to the pool while the pool library is
// loaded, and a stop while pool buffers are still out leaves the library loaded until the last of
// them has come back or been refused.
//
// Large heap buffers (kHeapKeepMinBytes and more) that come back to the heap are kept in a few
// slots instead of being freed, and a later heap request of exactly their size gets one of them
// before the heap is asked: so a frame does not fault the pages of its buffers in again when the
// allocator unmaps large blocks on free. The record, the log lines and the choice between pool
// and heap stay as for any heap buffer. Pool buffers never enter the slots. deinitInter, also when
// it refuses to stop, and the end of the interface free every kept buffer.
class MemIntf {
 public:
  static MemIntf& GetInstance();

  // Loads the pool library and starts serving buffers from the pool with `mempoolHandle`, which
  // stays owned by the caller. Without the library or one of its four functions the interface
  // stays not started and buffers come from the heap.
  void initInter(void* mempoolHandle);
  // Stops serving buffers from the pool; they come from the heap again.
  void deinitInter();
  // Fills `*out` (not null) and returns out->ptr: a pool buffer when started, else (or when the
  // pool fails) a heap buffer with fd -1, reserved 0 and both sizes `size`. Null when the heap
  // is exhausted. `callerTag` is handed to the pool with the request.
  void* memAlloc(int32_t size, MemBuf* out, const char* callerTag);
  // Gives back a buffer that memAlloc returned: to the pool when it takes it, else to `free`.
  void memFree(void* ptr);

  // Pool buffers out at once at most; a request beyond them is served from the heap.
  static constexpr size_t kMaxPoolBuffers = 64;
  // Heap buffers of at least this size are kept when given back: the model and rotation buffers
  // (640 x 480 x 3 bytes) and the RGB buffers of frames from 640 x 480 up. Smaller blocks are
  // cheap on any heap.
  static constexpr int32_t kHeapKeepMinBytes = 768 * 1024;
  // Heap buffers kept at most: the three of a frame and one more. When a buffer given back finds
  // every slot filled, the one kept longest is freed to make room.
  static constexpr size_t kHeapKeepSlots = 4;
  // Large heap buffers out whose size is remembered, so that they can be kept when given back;
  // one beyond them is freed when it comes back.
  static constexpr size_t kMaxLargeHeapBuffers = 32;

  // Heap buffers kept at this moment.
  size_t keptHeapBuffers() const;

  MemIntf(const MemIntf&) = delete;
  MemIntf& operator=(const MemIntf&) = delete;

 private:
  MemIntf();
  ~MemIntf();

  bool EnterPool(bool allocating, bool* started);
  void LeavePool(int bufferChange);
  bool TrackPoolBuffer(void* ptr);
  bool ForgetPoolBuffer(void* ptr);
  void CloseDrainedPool();
  void ClosePoolLibrary();
  void HeapAlloc(int32_t size, MemBuf* out);
  void HeapFree(void* ptr);
  void TrackLargeHeapBuffer(void* ptr, int32_t size);
  bool ForgetLargeHeapBuffer(void* ptr, int32_t* size);
  void* TakeKeptHeapBuffer(int32_t size);
  void* KeepHeapBuffer(void* ptr, int32_t size);
  void FreeKeptHeapBuffers();

  std::atomic<bool> m_inited{false};
  std::atomic<bool> m_deinited{false};
  void* m_mempoolHandle = nullptr;
  void* m_libHandle = nullptr;
  MemPoolAllocFunc m_allocFunc = nullptr;
  MemPoolFreeFunc m_freeFunc = nullptr;
  MemPoolCacheSyncFunc m_cacheSyncStart = nullptr;
  MemPoolCacheSyncFunc m_cacheSyncEnd = nullptr;
  std::string m_ownerName;

  // Serialises initInter, deinitInter and the closing of the pool library.
  std::mutex m_lifecycleMutex;
  // Admission to the pool library's functions, in one word so that it is tested and taken at
  // once: bit 0 new pool allocations are served, bit 1 the library waits to be closed by whoever
  // holds m_lifecycleMutex next, bits 2 to 31 the calls into the pool under way, bits 32 to 63
  // the pool buffers not given back. The library stays loaded while started or while any call or
  // buffer is counted. The pool handle, library handle and functions change only under
  // m_lifecycleMutex while this word is 0 or has just the closing bit, so every admitted call
  // sees them stable.
  std::atomic<uint64_t> m_poolUse{0};
  // Starts of the pool buffers out, one per slot, null in a free slot; so a buffer that the pool
  // refuses is told apart from a heap buffer, and only the former stops being counted.
  std::atomic<void*> m_poolBuffers[kMaxPoolBuffers] = {};

  // A large heap buffer out: its start (null in a free entry) and the size it was asked for. Only
  // the thread that claimed an entry with its start writes it, and only the owner of that
  // buffer clears it.
  struct LargeHeapBuffer {
    std::atomic<void*> ptr{nullptr};
    std::atomic<int32_t> size{0};
  };
  LargeHeapBuffer m_largeHeapBuffers[kMaxLargeHeapBuffers];
  // A kept heap buffer: its start, null when the slot is empty, or a mark while one thread
  // fills, empties or looks into the slot. A thread claims a slot by swapping the mark in; a
  // claimed slot is passed over, never waited for, so memAlloc and memFree stay free of locks
  // (only deinitInter and the destructor wait for a claim to end). `size` and `age` are written
  // only by the thread that holds the claim, before it publishes the start.
  struct KeptHeapBuffer {
    std::atomic<void*> ptr{nullptr};
    std::atomic<int32_t> size{0};
    std::atomic<uint64_t> age{0};  // order of keeping: the smallest was kept first
  };
  KeptHeapBuffer m_keptHeapBuffers[kHeapKeepSlots];
  std::atomic<uint64_t> m_keepCount{0};
};

// A buffer taken from the process-wide memory interface, given back when the owner ends or at
// release(), whichever comes first. data() is null when no buffer could be had.
class ScopedMemBuf {
 public:
  ScopedMemBuf(int32_t size, const char* callerTag) : m_buf{} {
    m_ptr = MemIntf::GetInstance().memAlloc(size, &m_buf, callerTag);
  }
  ~ScopedMemBuf() { release(); }
  ScopedMemBuf(const ScopedMemBuf&) = delete;
  ScopedMemBuf& operator=(const ScopedMemBuf&) = delete;

  uint8_t* data() const { return static_cast<uint8_t*>(m_ptr); }
  const MemBuf& buf() const { return m_buf; }
  void release() {
    if (m_ptr == nullptr) return;
    MemIntf::GetInstance().memFree(m_ptr);
    m_ptr = nullptr;
  }

 private:
  MemBuf m_buf;
  void* m_ptr = nullptr;
};

#endif  // DREF_SRC_UTILS_MEM_INTF_H_
