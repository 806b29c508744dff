/*
 * Tells from a file's headers alone whether it is a DLL and for which processor, so a caller can
 * explain a mismatch without loading it. The DOS header leads to the PE header, whose DLL flag is
 * tested before its machine type.
 */
#include "tools/host_harness/dll_image.h"

#include <cstdint>
#include <fstream>

namespace checker {
namespace {

constexpr std::uint16_t machineI386 = 0x014c;
constexpr std::uint16_t machineAmd64 = 0x8664;
constexpr std::uint16_t characteristicDll = 0x2000;

// A short read counts as failure, which also covers an offset beyond the end of the file, as a
// damaged header can give.
bool readAt(std::ifstream& file, std::uint32_t offset, unsigned char* bytes, std::size_t count) {
  file.seekg(offset);
  file.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
  return static_cast<std::size_t>(file.gcount()) == count;
}

// Starts at the last, most significant byte: 4c 01 gives 0x01, then 0x014c. At most four bytes fit
// the result.
std::uint32_t littleEndian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

ImageKind imageKindOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return ImageKind::unreadable;
  unsigned char dos[64];
  if (!readAt(file, 0, dos, sizeof dos)) return ImageKind::notDll;
  if (dos[0] != 'M' || dos[1] != 'Z') return ImageKind::notDll;
  // The PE signature, then the file header: its machine and, 18 bytes on, its characteristics.
  unsigned char header[24];
  // The last four bytes of the DOS header, at 0x3c, hold the offset of the PE signature.
  if (!readAt(file, littleEndian(dos + 0x3c, 4), header, sizeof header)) return ImageKind::notDll;
  if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) {
    return ImageKind::notDll;
  }
  // Characteristics sit at 22: 4 signature bytes plus 18. An ordinary program lacks the DLL bit
  // and ends here.
  if ((littleEndian(header + 22, 2) & characteristicDll) == 0) return ImageKind::notDll;
  switch (littleEndian(header + 4, 2)) {
    case machineI386:
      return ImageKind::x86Dll;
    case machineAmd64:
      return ImageKind::x64Dll;
    default:
      return ImageKind::otherDll;
  }
}

const char* describeImageKind(ImageKind kind) {
  switch (kind) {
    case ImageKind::x86Dll:
      return "a 32-bit (x86) DLL";
    case ImageKind::x64Dll:
      return "a 64-bit (x64) DLL";
    case ImageKind::otherDll:
      return "a DLL for another processor";
    case ImageKind::notDll:
      return "not a DLL";
    case ImageKind::unreadable:
      return "not readable";
  }
  return "unknown";
}

}  // namespace checker
