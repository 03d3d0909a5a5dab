// Test hooks of the system-properties stand-in.
#ifndef DREF_PLATFORM_SYSTEM_PROPERTIES_STUB_H_
#define DREF_PLATFORM_SYSTEM_PROPERTIES_STUB_H_

#ifdef __cplusplus
extern "C" {
#endif

// Sets `name` to `value` in-process; such values take precedence over the properties file.
void SystemPropertyStubSet(const char* name, const char* value);

// Forgets every in-process value.
void SystemPropertyStubClear(void);

#ifdef __cplusplus
}
#endif

#endif  // DREF_PLATFORM_SYSTEM_PROPERTIES_STUB_H_
