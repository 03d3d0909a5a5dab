#include "quenor_rec_intf.h"

#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "export_guard.h"
#include "quenor_rec.h"
#include "quenor_rec_registry.h"
#include "utils/log.h"

namespace {

using export_guard::LogSourceFile;

// Addresses of the live engines; owns none of them. Every access holds g_recInstancesMutex.
std::set<const void*> g_recInstances;
std::mutex g_recInstancesMutex;

constexpr int32_t kVersionMajor = 1;
constexpr int32_t kVersionMinor = 0;
constexpr int32_t kVersionPatch = 12;
constexpr const char kVersionStr[] = "libdref_v1.0.12";
constexpr const char kBuildTime[] = __DATE__ " " __TIME__;

// The engine behind `handle`, or null (after the invalid-handle line) when it is not live.
QuenorRec* LookUp(void* handle, const char* func) {
  if (!IsValidHandle(handle)) {
    DREF_LOG_AS(MQ_LOG_ERROR, func, "invalid input handle, handle: %p!", handle);
    return nullptr;
  }
  return static_cast<QuenorRec*>(handle);
}

void LogMemInfo(const char* func) {
  DREF_LOG_AS(MQ_LOG_DEBUG, func, "meminfo: before total: %d, ater total: %d, delta: %d", 0, 0, 0);
}

}  // namespace

bool IsValidHandle(const void* handle) {
  if (handle == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_recInstancesMutex);
  return g_recInstances.count(handle) != 0;
}

int CreateQuenorRec(void** handle, const char* platformName) {
  return RunExported(__func__, [&](const char* func) {
    if (handle == nullptr || platformName == nullptr) {
      DREF_LOG_AS(MQ_LOG_ERROR, func, "invalid input parameters, handle: %p, platformName: %p",
                  static_cast<void*>(handle), static_cast<const void*>(platformName));
      return -1;
    }
    // The registry's node is made before the engine, so that nothing can fail once the engine
    // exists: a failure releases only what the engine's own construction built, and writes
    // none of the lines of a destroyed engine. Inserting a node allocates nothing.
    std::set<const void*> spare;
    auto node = spare.extract(spare.insert(nullptr).first);
    auto rec = std::make_unique<QuenorRec>(platformName);
    node.value() = rec.get();
    {
      std::lock_guard<std::mutex> lock(g_recInstancesMutex);
      g_recInstances.insert(std::move(node));
    }
    *handle = rec.release();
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
    if (g_recInstances.erase(handle) == 0) {
      DREF_LOG_AS(MQ_LOG_ERROR, func, "invalid input handle, handle: %p!", handle);
      return -1;
    }
    delete static_cast<QuenorRec*>(handle);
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
