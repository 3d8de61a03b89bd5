// A relative path from a listing of the benchmarks' tools: UTF-8 with '/' or
// '\\' between components, as the system wants it.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring ListingPath(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return out;
}
