// The exported frame call with arbitrary image and meta records: format, sizes, strides, plane
// sizes, null planes, rotation, date, latitude and province text, over planes exactly as large
// as the record claims (its sizes, or when not given whole rows or rows up to the end of the
// last row's pixels; any byte read beyond them is a sanitizer report), now and then with the
// dumps on. QuenorRecProcess returns 0 or -1 and never crashes, and the engine still answers a
// well-formed frame with three styles afterwards.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "model_dir.h"
#include "nv12_frame.h"
#include "quenor_rec_intf.h"
#include "temp_dir.h"

namespace {

using fuzz::Check;
using fuzz::PickInt;

// A plane claimed larger than this, or a frame whose RGB image the library would make larger
// than this, is not tried: the input is dropped rather than the machine's memory spent.
constexpr int64_t kMaxPlaneBytes = int64_t{16} << 20;
constexpr uint64_t kMaxRgbBytes = uint64_t{24} << 20;
constexpr int64_t kMaxDumpBytes = int64_t{32} << 20;
// The library's own limit on width x height x 3: above it the frame is refused before any buffer.
constexpr uint64_t kLibraryRgbLimit = uint64_t{1} << 31;

constexpr uint32_t kNatureBit = 0x10;
constexpr uint32_t kCityBit = 0x20;

struct Engine {
  Engine() {
    fuzz::QuietLog();
    fuzz::FixedShuffleSeed();
    // Nature above its threshold and no face: the bundled configuration's "SceneryNature".
    ClassifierFrame scene;
    for (int32_t i = 0; i < static_cast<int32_t>(kSceneClassCount); ++i) {
      scene.classes.push_back({i, i == 4 ? 0.9f : 0.1f});
    }
    const std::string prefix =
        WriteModelDir(dir.path(), ClassifierScript({scene}), DetectorScript({DetectorFrame{}}));
    dumpDir = (dir.path() / "dumps").string();
    const InitParam params{DREF_DEFAULT_CFG_PATH, nullptr, prefix.c_str()};
    Check(CreateQuenorRec(&handle, "MTK_fuzz") == 0, "the engine is created");
    Check(QuenorRecInit(handle, &params, dumpDir.c_str(), nullptr) == 0, "the engine starts");
    ProcessWellFormedFrame();
  }

  // A frame the engine must answer with three styles and a context word, whatever came before.
  void ProcessWellFormedFrame() {
    Nv12Frame frame;
    MetaInfo meta{};
    meta.dateTime.tm_mon = 7;
    meta.dateTime.tm_mday = 15;
    meta.dateTime.tm_hour = 12;
    int32_t results[3] = {-1, -1, -1};
    uint32_t cot = 0;
    Check(QuenorRecProcess(handle, &frame.image, &meta, results, &cot) == 0,
          "a well-formed frame is processed");
    for (int32_t id : results) Check(fuzz::IsKnownStyle(id), "a well-formed frame gets 3 styles");
    Check(cot == kNatureBit, "a well-formed frame gets its context word");
  }

  // The engine goes when the program ends, so the leak checker finds nothing left behind (a
  // handle is not the engine's address).
  ~Engine() {
    if (handle != nullptr) QuenorRecDestroy(handle);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  TempDir dir;
  std::string dumpDir;
  void* handle = nullptr;
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

// A plane of exactly `bytes` bytes that ends where an inaccessible page begins, so that a read
// past its end faults at once also in code built without the sanitizer (OpenCV's conversion).
// An inaccessible page lies below it too, and the sanitizer is told that the bytes between that
// page and the plane are not to be touched.
class GuardedPlane {
 public:
  explicit GuardedPlane(size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t span = (bytes + page - 1) / page * page;
    m_length = span + 2 * page;
    void* base =
        mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Check(base != MAP_FAILED, "plane memory is mapped");
    m_base = static_cast<uint8_t*>(base);
    Check(mprotect(m_base, page, PROT_NONE) == 0 &&
              mprotect(m_base + page + span, page, PROT_NONE) == 0,
          "guard pages are set");
    m_data = m_base + page + span - bytes;
    ASAN_POISON_MEMORY_REGION(m_base + page, span - bytes);
  }
  ~GuardedPlane() {
    ASAN_UNPOISON_MEMORY_REGION(m_base, m_length);
    munmap(m_base, m_length);
  }
  GuardedPlane(const GuardedPlane&) = delete;
  GuardedPlane& operator=(const GuardedPlane&) = delete;

  uint8_t* data() const { return m_data; }

 private:
  uint8_t* m_base = nullptr;
  size_t m_length = 0;
  uint8_t* m_data = nullptr;
};

// `value` + `delta`, wrapping around as the record's 32-bit fields would.
int32_t Plus(int32_t value, int32_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

// Bytes that a plane of `rows` rows of `stride` bytes claims; none for a stride or row count
// that is not positive.
int64_t RowBytes(int32_t stride, int64_t rows) {
  return stride > 0 && rows > 0 ? int64_t{stride} * rows : 0;
}

// Bytes of one row's pixels in plane `plane` of `image`: for NV12 and NV21 the width rounded up
// to even where strides[0] has room for it (a chroma pair covers two columns), and whole pairs of
// that in the chroma plane; width x 3 for R, G, B and width for gray (plane 0).
int64_t RowPixelBytes(const PkImage& image, int plane) {
  if (image.width < 1) return 0;
  const int64_t width = image.width;
  if (image.format == kPkFormatNV12 || image.format == kPkFormatNV21) {
    const int64_t luma = width % 2 != 0 && image.strides[0] > width ? width + 1 : width;
    return plane == 0 ? luma : luma / 2 * 2;
  }
  if (plane != 0) return 0;
  return image.format == kPkFormatR8G8B8 ? width * 3 : width;
}

// Bytes up to the end of the last row's pixels of a plane of `rows` rows `stride` apart, when
// that is less than whole rows; otherwise whole rows.
int64_t PixelBytes(int32_t stride, int64_t rows, int64_t rowPixels, int64_t rowBytes) {
  if (stride < 1 || rows < 1) return rowBytes;
  return std::min(rowBytes, int64_t{stride} * (rows - 1) + rowPixels);
}

// A plane as large as the record claims: its size when given, else its rows of strides or, when
// `pixelsOnly`, up to the end of its last row's pixels (as camera buffers commonly end).
int64_t ClaimedBytes(int32_t size, int64_t rowBytes, int64_t pixelBytes, bool pixelsOnly) {
  if (size != 0) return size > 0 ? size : 0;
  return pixelsOnly ? pixelBytes : rowBytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Engine& engine = TheEngine();
  FuzzedDataProvider data(bytes, size);

  const uint8_t dumpChoice = data.ConsumeIntegral<uint8_t>();
  const uint32_t dumpMask = dumpChoice < 32 ? dumpChoice & 7u : 0u;

  // What the library does not read (planes, strides and sizes 2 and 3, descriptors, reserved
  // bytes) keeps the unread pattern.
  PkImage image;
  std::memset(&image, fuzz::kUnreadByte, sizeof(image));
  image.format = PickInt(data, {kPkFormatNV12, kPkFormatNV21, kPkFormatR8G8B8, kPkFormatGray});
  image.width = PickInt(data, {64, 1, 2, 63, 640, 641, 1920, 0, -1});
  image.height = PickInt(data, {48, 1, 2, 3, 480, 1080, 0, -2});
  image.strides[0] =
      PickInt(data, {image.width, Plus(image.width, 1), Plus(image.width, -1), 0, -64});
  image.strides[1] =
      PickInt(data, {image.width, image.strides[0], Plus(image.width, 1), 1, 0, -64});

  const int64_t rowBytes[2] = {RowBytes(image.strides[0], image.height),
                               RowBytes(image.strides[1], image.height / 2)};
  const int64_t pixelBytes[2] = {
      PixelBytes(image.strides[0], image.height, RowPixelBytes(image, 0), rowBytes[0]),
      PixelBytes(image.strides[1], image.height / 2, RowPixelBytes(image, 1), rowBytes[1])};
  bool pixelsOnly[2] = {};
  for (int i = 0; i < 2; ++i) {
    // Not given, the bytes up to the end of the last row's pixels, one byte off either way, the
    // rows' bytes, anything up to the rows' bytes, any.
    const int32_t rows = static_cast<int32_t>(rowBytes[i] <= INT32_MAX ? rowBytes[i] : 0);
    const int32_t pixels = static_cast<int32_t>(pixelBytes[i] <= INT32_MAX ? pixelBytes[i] : 0);
    image.sizes[i] = data.ConsumeBool()
                         ? data.ConsumeIntegralInRange<int32_t>(0, rows)
                         : PickInt(data, {0, pixels, Plus(pixels, -1), Plus(pixels, 1), rows});
    // A plane whose size is not given ends after its last row's pixels, or after whole rows.
    pixelsOnly[i] = !data.ConsumeBool();
  }

  std::optional<GuardedPlane> planes[2];
  for (int i = 0; i < 2; ++i) {
    const int64_t claimed = ClaimedBytes(image.sizes[i], rowBytes[i], pixelBytes[i], pixelsOnly[i]);
    if (claimed > kMaxPlaneBytes) return -1;
    if (data.ConsumeIntegralInRange<int>(0, 7) == 7) {
      image.planes[i] = nullptr;
      continue;
    }
    planes[i].emplace(static_cast<size_t>(claimed));
    image.planes[i] = planes[i]->data();
  }
  if (image.width > 0 && image.height > 0) {
    // Below 3 x 2^62: no overflow in 64 unsigned bits.
    const uint64_t rgbBytes =
        uint64_t{static_cast<uint32_t>(image.width)} * static_cast<uint32_t>(image.height) * 3u;
    if (rgbBytes > kMaxRgbBytes && rgbBytes < kLibraryRgbLimit) return -1;
  }
  // The input dump keeps whole strides of every row, padding its planes' last rows with zeros:
  // with the input dump on, a record laid out larger than this is not tried either.
  if ((dumpMask & 2u) != 0 &&
      RowBytes(image.strides[0], image.height) + RowBytes(image.strides[1], image.height / 2 + 1) >
          kMaxDumpBytes) {
    return -1;
  }

  fuzz::FuzzedMeta meta;
  fuzz::FillMeta(data, meta, {0, 90, 180, 270, -90, 450, 45});
  const bool withCot = !data.ConsumeBool();

  if (dumpMask != 0) {
    std::error_code ignored;
    std::filesystem::create_directories(engine.dumpDir, ignored);
    SetQuenorRecDumpMask(engine.handle, dumpMask);
  }
  int32_t results[3] = {-1, -1, -1};
  uint32_t cot = 0xFFFFFFFFu;
  const int ret =
      QuenorRecProcess(engine.handle, &image, &meta.meta, results, withCot ? &cot : nullptr);
  Check(ret == 0 || ret == -1, "the frame call returns 0 or -1");
  for (int32_t id : results) Check(id == -1 || fuzz::IsKnownStyle(id), "styles are known ones");
  if (cot != 0xFFFFFFFFu) {
    const uint32_t sceneBits = cot & (kNatureBit | kCityBit);
    Check(sceneBits == kNatureBit || sceneBits == kCityBit, "nature or city, never both");
  }
  if (dumpMask != 0) {
    SetQuenorRecDumpMask(engine.handle, 0);
    std::error_code ignored;
    std::filesystem::remove_all(engine.dumpDir, ignored);
  }

  engine.ProcessWellFormedFrame();
  return 0;
}
