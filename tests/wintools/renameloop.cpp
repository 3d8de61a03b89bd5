// renameloop LISTING STAGING TARGET SIZE [flush]: the bare loop of an install of
// many small files, with nothing but the platform's own calls. For each
// relative path that LISTING names (UTF-8, one a line, folders before the
// files in them as a package lists them), the file is created below STAGING
// (CreateFileW), SIZE bytes are written (WriteFile), it is closed
// (CloseHandle) and renamed to the same relative path below TARGET
// (MoveFileExW); each folder is made once on both sides (CreateDirectoryW).
// With "flush", each file's data is also flushed to the disk before its
// close (FlushFileBuffers), as an installer that survives a power cut does.
// The floor that bench/many_files.py holds the updater's install against.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "listing_path.h"

namespace {

bool CreateWriteRename(const std::wstring& staged, const std::wstring& target,
                       const std::vector<char>& data, bool flush) {
  HANDLE h = CreateFileW(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool written = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr) &&
                       put == data.size() && (!flush || FlushFileBuffers(h));
  return CloseHandle(h) && written && MoveFileExW(staged.c_str(), target.c_str(), 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool flush = argc == 6 && std::wstring(argv[5]) == L"flush";
  if (argc != 5 && !flush) {
    fwprintf(stderr, L"usage: renameloop LISTING STAGING TARGET SIZE [flush]\n");
    return 2;
  }
  FILE* listing = _wfopen(argv[1], L"rb");
  if (listing == nullptr) {
    fwprintf(stderr, L"cannot open %ls\n", argv[1]);
    return 1;
  }
  const std::wstring staging = argv[2], target = argv[3];
  const std::vector<char> data(static_cast<size_t>(wcstoul(argv[4], nullptr, 10)), 'q');
  CreateDirectoryW(staging.c_str(), nullptr);
  CreateDirectoryW(target.c_str(), nullptr);
  std::set<std::wstring> folders;
  char line[4096];
  int failures = 0;
  while (fgets(line, sizeof(line), listing)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    const std::wstring relative = ListingPath(text);
    const size_t cut = relative.rfind(L'\\');
    if (cut != std::wstring::npos && folders.insert(relative.substr(0, cut)).second) {
      CreateDirectoryW((staging + L"\\" + relative.substr(0, cut)).c_str(), nullptr);
      CreateDirectoryW((target + L"\\" + relative.substr(0, cut)).c_str(), nullptr);
    }
    if (!CreateWriteRename(staging + L"\\" + relative, target + L"\\" + relative, data, flush))
      ++failures;
  }
  fclose(listing);
  if (failures > 0) fwprintf(stderr, L"%d files could not be written and renamed\n", failures);
  return failures > 0 ? 1 : 0;
}
