#include "utils/mem_intf.h"

#include <dlfcn.h>

#include <cstdlib>
#include <limits>
#include <thread>

#include "utils/log.h"

// Kept heap buffers are marked inaccessible for the address sanitizer and memcheck, as a freed
// block would be, and as fresh (undefined) memory when handed out again, so that both still see a
// use after memFree and a read of what the frame did not write.
#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif
#ifndef VALGRIND_MAKE_MEM_NOACCESS
#define VALGRIND_MAKE_MEM_NOACCESS(addr, size) ((void)(addr), (void)(size))
#define VALGRIND_MAKE_MEM_UNDEFINED(addr, size) ((void)(addr), (void)(size))
#endif

const std::string kAlgoName = "dref_algo";

namespace {

constexpr const char* kVendorPoolPath = "/vendor/lib64/libpelk.mempool.so";
constexpr const char* kPoolLibName = "libpelk.mempool.so";

// Fields of MemIntf::m_poolUse.
constexpr uint64_t kPoolStarted = 1;
constexpr uint64_t kPoolClosePending = 2;
constexpr uint64_t kPoolCall = uint64_t{1} << 2;     // bits 2 to 31: calls into the pool
constexpr uint64_t kPoolBuffer = uint64_t{1} << 32;  // bits 32 to 63: pool buffers out

uint64_t PoolBuffers(uint64_t use) { return use / kPoolBuffer; }

template <typename Func>
Func LookUp(void* lib, const char* symbol) {
  return reinterpret_cast<Func>(dlsym(lib, symbol));
}

template <typename Func>
void* AsPointer(Func f) {
  return reinterpret_cast<void*>(f);
}

// Stands in a kept heap buffer's slot while one thread holds it; no buffer starts here.
char g_slotClaimed;
void* const kSlotClaimed = &g_slotClaimed;

void MarkKept(void* ptr, int32_t size) {
  ASAN_POISON_MEMORY_REGION(ptr, static_cast<size_t>(size));
  VALGRIND_MAKE_MEM_NOACCESS(ptr, static_cast<size_t>(size));
}

void MarkTaken(void* ptr, int32_t size) {
  ASAN_UNPOISON_MEMORY_REGION(ptr, static_cast<size_t>(size));
  VALGRIND_MAKE_MEM_UNDEFINED(ptr, static_cast<size_t>(size));
}

}  // namespace

MemIntf& MemIntf::GetInstance() {
  static MemIntf instance;
  return instance;
}

MemIntf::MemIntf() { DREF_LOG(MQ_LOG_INFO, ""); }

MemIntf::~MemIntf() {
  DREF_LOG(MQ_LOG_INFO, "");
  if (m_inited.load(std::memory_order_acquire) && !m_deinited.load(std::memory_order_acquire)) {
    deinitInter();
  }
  FreeKeptHeapBuffers();
}

void MemIntf::initInter(void* mempoolHandle) {
  std::lock_guard<std::mutex> lock(m_lifecycleMutex);
  DREF_TRACE();
  if (m_inited.load(std::memory_order_acquire)) {
    DREF_LOGI("already inited");
    return;
  }

  // The pool of the earlier start still in use (its buffers out, or calls into it under way):
  // the library is still loaded and those buffers belong to the earlier handle, so serving
  // resumes on both.
  bool resumed = false;
  uint64_t use = m_poolUse.load(std::memory_order_acquire);
  while (use >= kPoolCall && !resumed) {
    resumed = m_poolUse.compare_exchange_weak(use, use | kPoolStarted, std::memory_order_acq_rel,
                                              std::memory_order_acquire);
  }
  if (resumed) {
    if (mempoolHandle != m_mempoolHandle) {
      DREF_LOGW("pool of the earlier start still in use, keeping m_mempoolHandle %p",
                m_mempoolHandle);
    }
  } else {
    // The last user has left but its thread has not closed the library yet.
    CloseDrainedPool();

    m_mempoolHandle = mempoolHandle;
    void* lib = dlopen(kVendorPoolPath, RTLD_LAZY);
    if (lib == nullptr) {
      DREF_LOGW("cant open %s!", kVendorPoolPath);
      lib = dlopen(kPoolLibName, RTLD_LAZY);
      if (lib == nullptr) {
        DREF_LOGE("cant open libpelk.mempool.so!");
        return;
      }
    }
    m_libHandle = lib;

    m_allocFunc = LookUp<MemPoolAllocFunc>(m_libHandle, "MemPoolAlloc");
    if (m_allocFunc == nullptr) DREF_LOGE("load MemPoolAlloc failure");
    m_freeFunc = LookUp<MemPoolFreeFunc>(m_libHandle, "MemPoolFree");
    if (m_freeFunc == nullptr) DREF_LOGE("load MemPoolFree failure");
    m_cacheSyncStart = LookUp<MemPoolCacheSyncFunc>(m_libHandle, "MemPoolCpuCacheSyncStart");
    if (m_cacheSyncStart == nullptr) DREF_LOGE("load MemPoolCpuCacheSyncStart failure");
    m_cacheSyncEnd = LookUp<MemPoolCacheSyncFunc>(m_libHandle, "MemPoolCpuCacheSyncEnd");
    if (m_cacheSyncEnd == nullptr) DREF_LOGE("load MemPoolCpuCacheSyncEnd failure");

    if (m_allocFunc == nullptr || m_freeFunc == nullptr || m_cacheSyncStart == nullptr ||
        m_cacheSyncEnd == nullptr) {
      m_inited.store(false, std::memory_order_release);
      DREF_LOGI("init failure");
      ClosePoolLibrary();
      return;
    }
    m_ownerName = kAlgoName;
    m_poolUse.store(kPoolStarted, std::memory_order_release);
  }

  m_inited.store(true, std::memory_order_release);
  m_deinited.store(false, std::memory_order_release);
  DREF_LOGD(
      "m_mempoolHandle: %p, m_allocFunc: %p, m_freeFunc: %p, m_cacheSyncStart %p, "
      "m_cacheSyncEnd %p",
      m_mempoolHandle, AsPointer(m_allocFunc), AsPointer(m_freeFunc), AsPointer(m_cacheSyncStart),
      AsPointer(m_cacheSyncEnd));
  DREF_LOGI("init success");
}

void MemIntf::deinitInter() {
  std::lock_guard<std::mutex> lock(m_lifecycleMutex);
  // Every engine's stop, whether the interface was started or not, leaves no heap buffer kept.
  FreeKeptHeapBuffers();
  // A stop after a stop is told apart from a stop without any start, so the stop flag is
  // looked at first.
  if (m_deinited.load(std::memory_order_acquire)) {
    DREF_LOGI("MemIntf is already de-init.");
    return;
  }
  if (!m_inited.load(std::memory_order_acquire)) {
    DREF_LOGW("MemIntf is not inited!");
    return;
  }
  DREF_LOG(MQ_LOG_INFO, "");
  m_deinited.store(true, std::memory_order_release);
  m_inited.store(false, std::memory_order_release);
  // With pool buffers still out (or a call into the pool under way) the library stays loaded;
  // the thread that ends the last of them closes it.
  const uint64_t use = m_poolUse.fetch_and(~kPoolStarted, std::memory_order_acq_rel);
  if ((use & ~kPoolStarted) == 0) {
    m_mempoolHandle = nullptr;
    ClosePoolLibrary();
  }
}

void* MemIntf::memAlloc(int32_t size, MemBuf* out, const char* callerTag) {
  bool started = false;
  if (m_inited.load(std::memory_order_acquire) && EnterPool(true, &started)) {
    DREF_LOGD("m_allocFunc: %p, m_mempoolHandle %p", AsPointer(m_allocFunc), m_mempoolHandle);
    int32_t status = -1;
    m_allocFunc(m_mempoolHandle, size, m_ownerName.c_str(), callerTag, out, 0, &status);
    const bool served = status == 0 && out->ptr != nullptr;
    if (served && TrackPoolBuffer(out->ptr)) {
      LeavePool(+1);  // the buffer keeps the library loaded until memFree gives it back
      DREF_LOGD("alloc success: size: %d, fd: %d, realsize: %d", size, out->fd, out->realSize);
      return out->ptr;
    }
    if (served) {
      // More pool buffers out than can be told apart from heap buffers: this one goes back.
      if (m_freeFunc(m_mempoolHandle, out->ptr) != 0) std::free(out->ptr);
      LeavePool(0);
      DREF_LOGW("too many buffers from mempool out, try to use native malloc");
    } else {
      LeavePool(0);
      DREF_LOGW("alloc buf from mempool failure! try to use native malloc");
    }
  } else {
    DREF_LOGW("MemIntf is not inited, try to use native malloc");
  }
  HeapAlloc(size, out);
  return out->ptr;
}

void MemIntf::memFree(void* ptr) {
  bool started = false;
  // Not admitted: the library is not loaded, so no pool buffer is out and `ptr` is a heap one.
  if (!EnterPool(false, &started)) {
    DREF_LOGW("MemIntf is not inited, try to use native free");
    HeapFree(ptr);
    return;
  }
  if (m_freeFunc(m_mempoolHandle, ptr) == 0) {
    ForgetPoolBuffer(ptr);
    LeavePool(-1);
    DREF_LOGD("free success: ptr: %p", ptr);
    return;
  }
  // A pool buffer that the pool refused is the heap's from now on, like a heap buffer.
  LeavePool(ForgetPoolBuffer(ptr) ? -1 : 0);
  if (started) {
    DREF_LOGW("free buffer from mempool failure, %p, try to use native free", ptr);
  } else {
    DREF_LOGW("MemIntf is not inited, try to use native free");
  }
  HeapFree(ptr);
}

// Admits one call into the pool: a new allocation only while started; giving a buffer back
// also while pool buffers are still out after a stop. `*started` tells which of the two held.
bool MemIntf::EnterPool(bool allocating, bool* started) {
  uint64_t use = m_poolUse.load(std::memory_order_acquire);
  do {
    const bool open = (use & kPoolStarted) != 0 || (!allocating && PoolBuffers(use) != 0);
    if (!open) return false;
  } while (!m_poolUse.compare_exchange_weak(use, use + kPoolCall, std::memory_order_acq_rel,
                                            std::memory_order_acquire));
  *started = (use & kPoolStarted) != 0;
  return true;
}

// Ends an admitted call that handed out (+1), took back (-1) or moved no (0) pool buffer. The
// call that leaves a stopped pool with no buffer out and no call under way closes the library.
void MemIntf::LeavePool(int bufferChange) {
  uint64_t use = m_poolUse.load(std::memory_order_relaxed);
  uint64_t next = 0;
  do {
    next = use - kPoolCall;
    if (bufferChange > 0) next += kPoolBuffer;
    if (bufferChange < 0 && PoolBuffers(next) != 0) next -= kPoolBuffer;
    if (next == 0) next = kPoolClosePending;
  } while (!m_poolUse.compare_exchange_weak(use, next, std::memory_order_acq_rel,
                                            std::memory_order_relaxed));
  if (next == kPoolClosePending) {
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    CloseDrainedPool();
  }
}

// Enters `ptr` (not null) as a pool buffer out; false when every slot is taken.
bool MemIntf::TrackPoolBuffer(void* ptr) {
  for (std::atomic<void*>& slot : m_poolBuffers) {
    void* empty = nullptr;
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(empty, ptr, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// Removes one entry of `ptr`; false when it is not a pool buffer out. The caller gives back only
// what memAlloc returned to it, so the entry, when there is one, was made before this call.
bool MemIntf::ForgetPoolBuffer(void* ptr) {
  if (ptr == nullptr) return false;
  for (std::atomic<void*>& slot : m_poolBuffers) {
    void* entry = ptr;
    if (slot.load(std::memory_order_relaxed) == ptr &&
        slot.compare_exchange_strong(entry, nullptr, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// Requires m_lifecycleMutex. Closes the library when its last user has left after a stop.
void MemIntf::CloseDrainedPool() {
  if (m_poolUse.load(std::memory_order_acquire) != kPoolClosePending) return;
  m_mempoolHandle = nullptr;
  ClosePoolLibrary();
  m_poolUse.store(0, std::memory_order_release);
}

// Requires m_lifecycleMutex and no admitted user. The pool itself belongs to the caller: it is
// neither released nor told.
void MemIntf::ClosePoolLibrary() {
  if (m_libHandle != nullptr) dlclose(m_libHandle);
  m_libHandle = nullptr;
  m_allocFunc = nullptr;
  m_freeFunc = nullptr;
  m_cacheSyncStart = nullptr;
  m_cacheSyncEnd = nullptr;
}

// Heap path of memAlloc: a kept buffer of exactly `size` bytes, else the C library's heap.
void MemIntf::HeapAlloc(int32_t size, MemBuf* out) {
  const bool large = size >= kHeapKeepMinBytes;
  void* ptr = large ? TakeKeptHeapBuffer(size) : nullptr;
  if (ptr == nullptr) ptr = std::malloc(static_cast<size_t>(size));
  if (ptr != nullptr && large) TrackLargeHeapBuffer(ptr, size);
  out->ptr = ptr;
  out->fd = -1;
  out->reserved = 0;
  out->size = size;
  out->realSize = size;
}

// Gives a buffer that is the heap's to the slots when it is a large heap buffer of memAlloc's,
// else (and the buffer the slots let go) to `free`.
void MemIntf::HeapFree(void* ptr) {
  int32_t size = 0;
  if (ForgetLargeHeapBuffer(ptr, &size)) ptr = KeepHeapBuffer(ptr, size);
  std::free(ptr);
}

// Remembers the size of a large heap buffer handed out; with every entry taken it is not
// remembered, and then not kept when it comes back.
void MemIntf::TrackLargeHeapBuffer(void* ptr, int32_t size) {
  for (LargeHeapBuffer& entry : m_largeHeapBuffers) {
    void* empty = nullptr;
    if (entry.ptr.load(std::memory_order_relaxed) == nullptr &&
        entry.ptr.compare_exchange_strong(empty, ptr, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
      entry.size.store(size, std::memory_order_relaxed);
      return;
    }
  }
}

// Removes the entry of `ptr` and gives its size; false when `ptr` is no large heap buffer out
// (a small one, a pool buffer, null). The caller gives back only what memAlloc returned to it, so
// the entry, when there is one, was written before this call.
bool MemIntf::ForgetLargeHeapBuffer(void* ptr, int32_t* size) {
  if (ptr == nullptr) return false;
  for (LargeHeapBuffer& entry : m_largeHeapBuffers) {
    if (entry.ptr.load(std::memory_order_relaxed) != ptr) continue;
    *size = entry.size.load(std::memory_order_relaxed);
    // Release: the size is read before another thread may claim the entry and write it.
    entry.ptr.store(nullptr, std::memory_order_release);
    return true;
  }
  return false;
}

// A kept buffer of exactly `size` bytes, taken out of its slot; null when none is kept.
void* MemIntf::TakeKeptHeapBuffer(int32_t size) {
  for (KeptHeapBuffer& slot : m_keptHeapBuffers) {
    void* held = slot.ptr.load(std::memory_order_acquire);
    if (held == nullptr || held == kSlotClaimed ||
        slot.size.load(std::memory_order_relaxed) != size) {
      continue;
    }
    if (!slot.ptr.compare_exchange_strong(held, kSlotClaimed, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
      continue;
    }
    // The slot may have been emptied and filled again with a buffer of another size between the
    // look and the claim; with the claim held its size is the one of `held`.
    if (slot.size.load(std::memory_order_relaxed) != size) {
      slot.ptr.store(held, std::memory_order_release);
      continue;
    }
    slot.ptr.store(nullptr, std::memory_order_release);
    MarkTaken(held, size);
    return held;
  }
  return nullptr;
}

// Keeps `ptr` (`size` bytes) in an empty slot, else in place of the buffer kept longest. Returns
// what is to be freed: the buffer it replaced, `ptr` itself when every slot is held by another
// thread, or null.
void* MemIntf::KeepHeapBuffer(void* ptr, int32_t size) {
  const uint64_t age = m_keepCount.fetch_add(1, std::memory_order_relaxed);
  auto fill = [&](KeptHeapBuffer& slot) {
    MarkKept(ptr, size);
    slot.size.store(size, std::memory_order_relaxed);
    slot.age.store(age, std::memory_order_relaxed);
    slot.ptr.store(ptr, std::memory_order_release);
  };
  // A few rounds at most: each fails only when another thread changed a slot meanwhile.
  for (size_t round = 0; round < kHeapKeepSlots; ++round) {
    KeptHeapBuffer* oldest = nullptr;
    void* oldestPtr = nullptr;
    uint64_t oldestAge = std::numeric_limits<uint64_t>::max();
    for (KeptHeapBuffer& slot : m_keptHeapBuffers) {
      void* held = slot.ptr.load(std::memory_order_acquire);
      if (held == nullptr) {
        if (slot.ptr.compare_exchange_strong(held, kSlotClaimed, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
          fill(slot);
          return nullptr;
        }
        continue;
      }
      if (held == kSlotClaimed) continue;
      const uint64_t heldAge = slot.age.load(std::memory_order_relaxed);
      if (heldAge < oldestAge) {
        oldest = &slot;
        oldestPtr = held;
        oldestAge = heldAge;
      }
    }
    if (oldest == nullptr) break;
    if (oldest->ptr.compare_exchange_strong(oldestPtr, kSlotClaimed, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
      MarkTaken(oldestPtr, oldest->size.load(std::memory_order_relaxed));
      fill(*oldest);
      return oldestPtr;
    }
  }
  return ptr;
}

// Frees every kept buffer, waiting for the claims of other threads to end (a claim lasts a few
// steps and makes no call that could wait).
void MemIntf::FreeKeptHeapBuffers() {
  for (KeptHeapBuffer& slot : m_keptHeapBuffers) {
    for (;;) {
      void* held = slot.ptr.load(std::memory_order_acquire);
      if (held == nullptr) break;
      if (held == kSlotClaimed) {
        std::this_thread::yield();
        continue;
      }
      if (!slot.ptr.compare_exchange_weak(held, kSlotClaimed, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
        continue;
      }
      const int32_t size = slot.size.load(std::memory_order_relaxed);
      slot.ptr.store(nullptr, std::memory_order_release);
      MarkTaken(held, size);
      std::free(held);
      break;
    }
  }
}

size_t MemIntf::keptHeapBuffers() const {
  size_t kept = 0;
  for (const KeptHeapBuffer& slot : m_keptHeapBuffers) {
    const void* held = slot.ptr.load(std::memory_order_acquire);
    if (held != nullptr && held != kSlotClaimed) ++kept;
  }
  return kept;
}
