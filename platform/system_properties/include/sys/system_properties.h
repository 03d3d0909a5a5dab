// Host stand-in for the Android system properties: the subset that libdref uses.
#ifndef DREF_PLATFORM_SYSTEM_PROPERTIES_H_
#define DREF_PLATFORM_SYSTEM_PROPERTIES_H_

#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of property `name` (at most PROP_VALUE_MAX - 1 characters, zero-terminated)
// into `value` and returns its length; a property that is not set gives "" and 0.
int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}
#endif

#endif  // DREF_PLATFORM_SYSTEM_PROPERTIES_H_
