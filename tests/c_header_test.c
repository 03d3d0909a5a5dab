/* A C caller of the engine header, linked against libdref.so. */
#include <quenor_rec_intf.h>
#include <stdio.h>
#include <string.h>

/* Each failed step returns its own exit code, 1 to 7, which tells where the run stopped. */
int main(void) {
  QuenorVersion version = GetQuenorVersion();
  if (version.major != 1 || version.minor != 0 || version.patch != 12 ||
      strcmp(version.versionStr, "libdref_v1.0.12") != 0) {
    fprintf(stderr, "unexpected version record\n");
    return 1;
  }
  void* handle = NULL;
  if (CreateQuenorRec(&handle, "SM8650") != 0 || handle == NULL) return 2;
  PkImage image;
  MetaInfo meta;
  /* C leaves locals undefined, so both records are zeroed and only the format is set. */
  memset(&image, 0, sizeof image);
  memset(&meta, 0, sizeof meta);
  image.format = kPkFormatNV12;
  int32_t results[3] = {0, 0, 0};
  uint32_t cot = 0;
  if (QuenorRecProcess(handle, &image, &meta, results, &cot) != 0) return 3;
  if (SetQuenorRecDumpMask(handle, 0) != 0) return 4;
  if (QuenorRecDestroy(handle) != 0) return 5;
  /* A second destroy of the same handle value must be refused with -1. */
  if (QuenorRecDestroy(handle) != -1) return 6;
  if (SetQuenorRecLogLevel(9) != 0) return 7;
  printf("C caller ok: %s built %s\n", version.versionStr, version.buildTime);
  return 0;
}
