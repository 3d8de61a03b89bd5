/*
 * Thin variadic wrappers over the strsafe functions, whose HRESULT is passed on so callers can
 * tell cut text from complete text.
 */
#include "util/format.h"

#include <strsafe.h>  // after windows.h, whose names it marks deprecated

HRESULT FormatChars(wchar_t* dest, size_t size_chars, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT hr = StringCchVPrintfW(dest, size_chars, format, args);
  va_end(args);
  return hr;
}

HRESULT FormatBytes(wchar_t* dest, size_t size_bytes, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  // The Cb variant takes the capacity in bytes, so sizeof of a wide buffer fits here but not in
  // FormatChars.
  HRESULT hr = StringCbVPrintfW(dest, size_bytes, format, args);
  va_end(args);
  return hr;
}

HRESULT FormatNarrow(char* dest, size_t size_bytes, const char* format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT hr = StringCchVPrintfA(dest, size_bytes, format, args);
  va_end(args);
  return hr;
}

HRESULT CopyPath(wchar_t* dest, const wchar_t* source) {
  return StringCchCopyW(dest, kPathChars, source);
}
