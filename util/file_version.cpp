/*
 * Reads the fixed version block of a file's version resource, as two packed numbers or as dotted
 * text. The text form builds on the numeric one and leaves |text| untouched on failure.
 */
#include "util/file_version.h"

#include <stdlib.h>

#include <string>

#include "platform/long_path_win.h"
#include "util/format.h"

bool GetFileVersionNumbers(const wchar_t* path, DWORD* most_significant,
                           DWORD* least_significant) {
  *most_significant = 0;
  *least_significant = 0;
  const std::wstring long_path = platform::LongPath(path);
  DWORD handle = 0;
  // Zero means no readable version resource, and both numbers stay 0.
  DWORD size = GetFileVersionInfoSizeW(long_path.c_str(), &handle);
  if (size == 0) return false;
  void* block = malloc(size);
  if (block == nullptr) return false;
  if (!GetFileVersionInfoW(long_path.c_str(), 0, size, block)) {
    free(block);
    return false;
  }
  VS_FIXEDFILEINFO* info = nullptr;
  UINT info_size = 0;
  bool found = VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&info), &info_size) &&
               info != nullptr && info_size >= sizeof(VS_FIXEDFILEINFO);
  // |info| points into |block|, so the numbers are copied out before the free.
  if (found) {
    *most_significant = info->dwFileVersionMS;
    *least_significant = info->dwFileVersionLS;
  }
  free(block);
  return found;
}

bool GetFileVersionText(const wchar_t* path, std::string* text) {
  DWORD ms = 0, ls = 0;
  if (!GetFileVersionNumbers(path, &ms, &ls)) return false;
  char buffer[128];
  if (FormatNarrow(buffer, sizeof(buffer), "%d.%d.%d.%d", HIWORD(ms), LOWORD(ms), HIWORD(ls),
                   LOWORD(ls)) != kFormatOk)
    return false;
  *text = buffer;
  return true;
}
