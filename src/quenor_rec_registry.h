// Registry of live engines.
#ifndef DREF_SRC_QUENOR_REC_REGISTRY_H_
#define DREF_SRC_QUENOR_REC_REGISTRY_H_

class QuenorRec;

// A handle is a value of a process-wide 64-bit counter, not an address: no two engines of a
// process ever get the same handle, so a stale handle stays refused whatever was created since.

// True exactly when `handle` names a live engine; false for null without locking.
bool IsValidHandle(const void* handle);

// The live engine named by `handle`, or null (for null without locking). The engine stays live
// only as long as the caller does not destroy it meanwhile.
QuenorRec* FindEngine(const void* handle);

#endif  // DREF_SRC_QUENOR_REC_REGISTRY_H_
