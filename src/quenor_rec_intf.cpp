#include "quenor_rec_intf.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "export_guard.h"
#include "quenor_rec.h"
#include "quenor_rec_registry.h"
#include "utils/log.h"

namespace {

using export_guard::LogSourceFile;

using HandleValue = uintptr_t;
using Registry = std::map<HandleValue, QuenorRec*>;

// The live engines by handle; owns none of them. Every access holds g_recInstancesMutex, and so
// does every use of g_nextHandle.
Registry g_recInstances;
std::mutex g_recInstancesMutex;
// The handle of the next engine created; 0 stays the null handle.
uint64_t g_nextHandle = 1;

constexpr int32_t kVersionMajor = 1;
constexpr int32_t kVersionMinor = 0;
constexpr int32_t kVersionPatch = 12;
constexpr const char kVersionStr[] = "libdref_v1.0.12";
constexpr const char kBuildTime[] = __DATE__ " " __TIME__;

HandleValue ValueOf(const void* handle) { return reinterpret_cast<HandleValue>(handle); }

// The engine behind `handle`, or null (after the invalid-handle line) when it is not live.
QuenorRec* LookUp(void* handle, const char* func) {
  QuenorRec* const rec = FindEngine(handle);
  if (rec == nullptr) {
    DREF_LOG_AS(MQ_LOG_ERROR, func, "invalid input handle, handle: %p!", handle);
  }
  return rec;
}

void LogMemInfo(const char* func) {
  DREF_LOG_AS(MQ_LOG_DEBUG, func, "meminfo: before total: %d, ater total: %d, delta: %d", 0, 0, 0);
}

}  // namespace

bool IsValidHandle(const void* handle) { return FindEngine(handle) != nullptr; }

QuenorRec* FindEngine(const void* handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_recInstancesMutex);
  const auto it = g_recInstances.find(ValueOf(handle));
  return it != g_recInstances.end() ? it->second : nullptr;
}

int CreateQuenorRec(void** handle, const char* platformName) {
  return RunExported(__func__, [&](const char* func) {
    if (handle == nullptr || platformName == nullptr) {
      DREF_LOG_AS(MQ_LOG_ERROR, func, "invalid input parameters, handle: %p, platformName: %p",
                  static_cast<void*>(handle), static_cast<const void*>(platformName));
      return -1;
    }
    // The handle and the registry's node are made before the engine, so that nothing can fail
    // once the engine exists: a failure releases only what the engine's own construction
    // built, and writes none of the lines of a destroyed engine. Inserting a node allocates
    // nothing. A handle taken by a creation that then fails is never handed out.
    Registry spare;
    auto node = spare.extract(spare.emplace(0, nullptr).first);
    {
      std::lock_guard<std::mutex> lock(g_recInstancesMutex);
      // Only where handles are narrower than the counter can it run out.
      if constexpr (sizeof(HandleValue) < sizeof(g_nextHandle)) {
        if (g_nextHandle > std::numeric_limits<HandleValue>::max()) {
          throw std::overflow_error("no engine handle left");
        }
      }
      node.key() = static_cast<HandleValue>(g_nextHandle++);
    }
    auto rec = std::make_unique<QuenorRec>(platformName);
    node.mapped() = rec.get();
    void* const created = reinterpret_cast<void*>(node.key());
    {
      std::lock_guard<std::mutex> lock(g_recInstancesMutex);
      g_recInstances.insert(std::move(node));
    }
    rec.release();
    *handle = created;
    return 0;
  });
}

int QuenorRecInit(void* handle, const InitParam* params, const char* dumpPath,
                  void* mempoolHandle) {
  return RunExported(__func__, [&](const char* func) {
    QuenorRec* rec = LookUp(handle, func);
    if (rec == nullptr) return -1;
    if (params == nullptr) {
      DREF_LOG_AS(MQ_LOG_ERROR, func, "invalid input parameters, params: %p",
                  static_cast<const void*>(params));
      return -1;
    }
    rec->Init(params, dumpPath != nullptr ? dumpPath : "", mempoolHandle);
    LogMemInfo(func);
    return 0;
  });
}

int QuenorRecProcess(void* handle, const PkImage* input, const MetaInfo* meta, int32_t* results,
                     uint32_t* cot) {
  return RunExported(__func__, [&](const char* func) {
    QuenorRec* rec = LookUp(handle, func);
    if (rec == nullptr) return -1;
    if (input == nullptr || meta == nullptr) {
      DREF_LOG_AS(MQ_LOG_ERROR, func, "invalid input parameters, input: %p, meta: %p",
                  static_cast<const void*>(input), static_cast<const void*>(meta));
      return -1;
    }
    if (results == nullptr) {
      DREF_LOG_AS(MQ_LOG_ERROR, func, "invalid input parameters, results: %p",
                  static_cast<void*>(results));
      return -1;
    }
    rec->Process(input, meta, results, cot);
    LogMemInfo(func);
    return 0;
  });
}

int QuenorRecDeInit(void* handle) {
  return RunExported(__func__, [&](const char* func) {
    QuenorRec* rec = LookUp(handle, func);
    if (rec == nullptr) return -1;
    rec->DeInit();
    LogMemInfo(func);
    return 0;
  });
}

int QuenorRecDestroy(void* handle) {
  return RunExported(__func__, [&](const char* func) {
    if (handle == nullptr) {
      DREF_LOG_AS(MQ_LOG_ERROR, func, "invalid input handle, handle: %p!", handle);
      return -1;
    }
    // Held for the whole removal and destruction, so no other call finds the handle meanwhile.
    std::lock_guard<std::mutex> lock(g_recInstancesMutex);
    const auto it = g_recInstances.find(ValueOf(handle));
    if (it == g_recInstances.end()) {
      DREF_LOG_AS(MQ_LOG_ERROR, func, "invalid input handle, handle: %p!", handle);
      return -1;
    }
    QuenorRec* const rec = it->second;
    g_recInstances.erase(it);
    delete rec;
    return 0;
  });
}

QuenorVersion GetQuenorVersion(void) {
  DREF_LOGD("%s: %s", kVersionStr, kBuildTime);
  QuenorVersion version{};
  version.major = kVersionMajor;
  version.minor = kVersionMinor;
  version.patch = kVersionPatch;
  version.versionStr = kVersionStr;
  version.buildTime = kBuildTime;
  return version;
}

int SetQuenorRecLogLevel(int32_t level) {
  SetMqLogLevel(level);  // refuses values outside 0..4 and keeps the level
  return 0;
}

int SetQuenorRecDumpMask(void* handle, uint32_t dumpMask) {
  return RunExported(__func__, [&](const char* func) {
    QuenorRec* rec = LookUp(handle, func);
    if (rec == nullptr) return -1;
    rec->SetDumpMask(dumpMask);
    return 0;
  });
}
