// writefloor LISTING DIR: creates the files and folders that LISTING names
// below DIR with nothing but the platform's own calls (CreateDirectoryW,
// CreateFileW, WriteFile, SetFileTime, CloseHandle): the floor that the
// unpack benchmark holds the extraction against.
//
// LISTING is UTF-8, one line per entry in archive order:
//   D <tab> relative/path/
//   F <tab> size in bytes <tab> last-write FILETIME <tab> relative/path
// File content is zeros from memory; folders are made before their files.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "listing_path.h"

namespace {

constexpr DWORD kWritePiece = 1 << 20;

void MakeFolders(const std::wstring& path) {
  for (size_t i = path.find(L'\\'); i != std::wstring::npos; i = path.find(L'\\', i + 1))
    CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}

bool WriteOne(const std::wstring& path, unsigned long long size, unsigned long long time,
              const std::vector<char>& zeros) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    MakeFolders(path);  // a folder without an entry of its own
    h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
  }
  bool ok = true;
  while (ok && size > 0) {
    DWORD piece = size < kWritePiece ? static_cast<DWORD>(size) : kWritePiece;
    DWORD put = 0;
    ok = WriteFile(h, zeros.data(), piece, &put, nullptr) && put == piece;
    size -= piece;
  }
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(time);
  ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
  ok = ok && SetFileTime(h, &ft, &ft, &ft);
  return CloseHandle(h) && ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: writefloor LISTING DIR\n");
    return 2;
  }
  FILE* listing = _wfopen(argv[1], L"rb");
  if (listing == nullptr) {
    fwprintf(stderr, L"cannot open %ls\n", argv[1]);
    return 1;
  }
  std::wstring root = argv[2];
  if (root.back() != L'\\') root += L'\\';
  CreateDirectoryW(root.c_str(), nullptr);
  std::vector<char> zeros(kWritePiece, 0);
  char line[4096];
  int failures = 0;
  while (fgets(line, sizeof(line), listing)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() < 3) continue;
    if (text[0] == 'D') {
      CreateDirectoryW((root + ListingPath(text.substr(2))).c_str(), nullptr);
      continue;
    }
    size_t a = text.find('\t', 2), b = text.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    unsigned long long size = strtoull(text.c_str() + 2, nullptr, 10);
    unsigned long long time = strtoull(text.c_str() + a + 1, nullptr, 10);
    if (!WriteOne(root + ListingPath(text.substr(b + 1)), size, time, zeros)) ++failures;
  }
  fclose(listing);
  if (failures > 0) fwprintf(stderr, L"%d files could not be written\n", failures);
  return failures > 0 ? 1 : 0;
}
