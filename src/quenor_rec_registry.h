// Registry of live engines.
#ifndef DREF_SRC_QUENOR_REC_REGISTRY_H_
#define DREF_SRC_QUENOR_REC_REGISTRY_H_

// True exactly when `handle` is the address of a live engine; false for null without locking.
bool IsValidHandle(const void* handle);

#endif  // DREF_SRC_QUENOR_REC_REGISTRY_H_
