/* Engine interface of libdref: effect-style recommendation for camera frames.
 *
 * Life cycle of one engine: CreateQuenorRec, QuenorRecInit, any number of QuenorRecProcess,
 * QuenorRecDeInit, QuenorRecDestroy. QuenorRecInit may follow QuenorRecDeInit again.
 * Every function that takes a handle checks it against the registry of live engines, so a null,
 * stale or foreign handle is refused with -1. Otherwise the functions return 0 whatever the
 * engine did; its outcome is reported in the log only.
 *
 * On one handle the caller must not overlap QuenorRecDestroy with any other call, nor
 * QuenorRecProcess with QuenorRecProcess, QuenorRecInit, QuenorRecDeInit or SetQuenorRecDumpMask.
 *
 * This header compiles as C and as C++. */
#ifndef DREF_QUENOR_REC_INTF_H_
#define DREF_QUENOR_REC_INTF_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(DREF_BUILDING_LIBRARY)
#define DREF_API __attribute__((visibility("default")))
#else
#define DREF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Image-format numbers of PkImage.format. */
enum {
  kPkFormatR8G8B8 = 2,
  kPkFormatGray = 9,
  kPkFormatNV12 = 17,
  kPkFormatNV21 = 18,
};

/* Read only during QuenorRecInit; the engine copies what it keeps. */
typedef struct InitParam {
  const char* defaultPath; /* default scene-decision configuration file */
  const char* updatePath;  /* optional update configuration file */
  const char* prefixPath;  /* model root directory; null counts as "" */
} InitParam;

/* An image: the caller's NV12/NV21 frame, or the RGB model input handed to the detectors.
 * Of the caller's frame only format, width, height, planes[0..1], strides[0..1] and
 * sizes[0..1] are read, and of each plane only its rows' pixels: width bytes of each of the
 * height Y rows (width + 1 for an odd width, when strides[0] leaves room) and as many of each of
 * the height / 2 chroma rows, the rows strides[0] and strides[1] bytes apart. A plane must hold
 * stride x (rows - 1) + those bytes. A plane size of 0 means "not given"; a frame whose given
 * plane size is smaller is refused, except a chroma plane one byte short of its last U, V pair
 * (as Android camera images report it): the missing byte is taken from the pair before. */
typedef struct PkImage {
  int32_t format;
  int32_t width;
  int32_t height;
  int32_t reserved0;
  uint8_t* planes[4];
  int32_t strides[4];
  uint8_t reserved1[16];
  int32_t sizes[4];
  int32_t fds[4];
  uint8_t reserved2[8];
} PkImage;

/* Per-frame meta record. dateTime.tm_mon counts months 1 to 12. province may be null. */
typedef struct MetaInfo {
  uint8_t reserved0[8];
  double latitude; /* only the sign is used: negative is the southern hemisphere */
  struct tm dateTime;
  bool isChina;
  const char* province;
  int32_t rotationAngle; /* 0, 90, 180 or 270 degrees */
} MetaInfo;

/* Version record; both texts are static and must not be freed. */
typedef struct QuenorVersion {
  int32_t major;
  int32_t minor;
  int32_t patch;
  int32_t reserved0;
  const char* versionStr;
  const char* buildTime;
} QuenorVersion;

/* Record layouts are shared with code built apart from the library: fixed on 64-bit targets. */
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#ifdef __cplusplus
#define DREF_LAYOUT_ASSERT(cond) static_assert(cond, #cond)
#else
#define DREF_LAYOUT_ASSERT(cond) _Static_assert(cond, #cond)
#endif
DREF_LAYOUT_ASSERT(sizeof(InitParam) == 24);
DREF_LAYOUT_ASSERT(offsetof(InitParam, updatePath) == 8);
DREF_LAYOUT_ASSERT(offsetof(InitParam, prefixPath) == 16);
DREF_LAYOUT_ASSERT(sizeof(PkImage) == 120);
DREF_LAYOUT_ASSERT(offsetof(PkImage, width) == 4);
DREF_LAYOUT_ASSERT(offsetof(PkImage, height) == 8);
DREF_LAYOUT_ASSERT(offsetof(PkImage, planes) == 16);
DREF_LAYOUT_ASSERT(offsetof(PkImage, strides) == 48);
DREF_LAYOUT_ASSERT(offsetof(PkImage, sizes) == 80);
DREF_LAYOUT_ASSERT(offsetof(PkImage, fds) == 96);
DREF_LAYOUT_ASSERT(sizeof(struct tm) == 56);
DREF_LAYOUT_ASSERT(sizeof(MetaInfo) == 96);
DREF_LAYOUT_ASSERT(offsetof(MetaInfo, latitude) == 8);
DREF_LAYOUT_ASSERT(offsetof(MetaInfo, dateTime) == 16);
DREF_LAYOUT_ASSERT(offsetof(MetaInfo, isChina) == 72);
DREF_LAYOUT_ASSERT(offsetof(MetaInfo, province) == 80);
DREF_LAYOUT_ASSERT(offsetof(MetaInfo, rotationAngle) == 88);
DREF_LAYOUT_ASSERT(sizeof(QuenorVersion) == 32);
DREF_LAYOUT_ASSERT(offsetof(QuenorVersion, patch) == 8);
DREF_LAYOUT_ASSERT(offsetof(QuenorVersion, versionStr) == 16);
DREF_LAYOUT_ASSERT(offsetof(QuenorVersion, buildTime) == 24);
#undef DREF_LAYOUT_ASSERT
#endif

/* Builds an engine named `platformName` and stores its handle in *handle. Returns 0, or -1 (and
 * leaves *handle alone) when `handle` or `platformName` is null or the engine cannot be built. */
DREF_API int CreateQuenorRec(void** handle, const char* platformName);

/* Starts the engine: memory pool (may be null), platform, configuration, detectors. `params`
 * must not be null; a null `dumpPath` counts as "". Returns 0 also when the start-up failed. */
DREF_API int QuenorRecInit(void* handle, const InitParam* params, const char* dumpPath,
                           void* mempoolHandle);

/* Processes one frame. `input`, `meta` and `results` (three int32) must not be null; `cot` may
 * be. results is written only when three styles were selected. */
DREF_API int QuenorRecProcess(void* handle, const PkImage* input, const MetaInfo* meta,
                              int32_t* results, uint32_t* cot);

DREF_API int QuenorRecDeInit(void* handle);

/* Removes the handle from the registry, shuts the engine down when needed and destroys it. */
DREF_API int QuenorRecDestroy(void* handle);

DREF_API QuenorVersion GetQuenorVersion(void);

/* Sets the process-wide log level when it lies in 0..4; always returns 0. */
DREF_API int SetQuenorRecLogLevel(int32_t level);

/* Switches dumps: bit 0 text files, bit 1 input frames, bit 2 model inputs. Takes effect only
 * after a successful QuenorRecInit with a dump directory. */
DREF_API int SetQuenorRecDumpMask(void* handle, uint32_t dumpMask);

#ifdef __cplusplus
}
#endif

#endif /* DREF_QUENOR_REC_INTF_H_ */
