#include "install/kept_release.h"

#include <windows.h>

#include "platform/scoped_handle.h"

namespace {

const wchar_t* BaseName(KeptRelease which) {
  return which == KeptRelease::Waiting ? L"waiting" : L"previous";
}
std::wstring StagingName(KeptRelease which) { return std::wstring(BaseName(which)) + L".staging"; }
std::wstring BackupName(KeptRelease which) { return std::wstring(BaseName(which)) + L".backup"; }

constexpr DWORD kLargestRecord = 16 * 1024 * 1024;
constexpr wchar_t kRolledBackName[] = L"rolled-back";
constexpr size_t kLongestVersion = 23;

bool IsPlainDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool Rename(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
}

}  // namespace

bool IsKeptReleaseName(const UpdateFolder& folder, const std::wstring& name) {
  if (lstrcmpiW(name.c_str(), kRolledBackName) == 0) return true;
  for (KeptRelease which : {KeptRelease::Waiting, KeptRelease::Previous}) {
    if (lstrcmpiW(name.c_str(), BaseName(which)) == 0) return true;
    if ((lstrcmpiW(name.c_str(), StagingName(which).c_str()) == 0 ||
         lstrcmpiW(name.c_str(), BackupName(which).c_str()) == 0) &&
        GetFileAttributesW(folder.Join(BaseName(which)).c_str()) != INVALID_FILE_ATTRIBUTES)
      return true;
  }
  return false;
}

bool KeepRelease(const UpdateFolder& folder, KeptRelease which, KeptReleaseRecord record) {
  DropKeptRelease(folder, which);
  const std::wstring staging = folder.Join(record.journal.staging);
  const std::wstring backup = folder.Join(record.journal.backup);
  record.journal.staging = StagingName(which);
  record.journal.backup = BackupName(which);
  // Should the run be cut between the steps, the record names folders that
  // are not (all) there yet, and is dropped as incomplete.
  if (!folder.WriteWhole(BaseName(which), FormatKeptRelease(record)) ||
      !Rename(staging, folder.Join(record.journal.staging)) ||
      !Rename(backup, folder.Join(record.journal.backup))) {
    DeleteFileW(folder.Join(BaseName(which)).c_str());
    if (!IsPlainDirectory(staging)) Rename(folder.Join(record.journal.staging), staging);
    return false;
  }
  return true;
}

bool ReadKeptRelease(const UpdateFolder& folder, KeptRelease which, KeptReleaseRecord* record) {
  if (!folder.IsUsable()) return false;
  const std::wstring path = folder.Join(BaseName(which));
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Folders of a kept release whose record never got written.
    DropKeptRelease(folder, which);
    return false;
  }
  platform::ScopedKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING,
                                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  LARGE_INTEGER size = {};
  std::string text;
  bool whole = file && GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 &&
               size.QuadPart <= kLargestRecord;
  if (whole) {
    text.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    whole = ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &got, nullptr) &&
            got == text.size();
  }
  file.reset();
  if (!whole || !ParseKeptRelease(text, record) ||
      record->journal.staging != StagingName(which) || record->journal.backup != BackupName(which) ||
      !IsPlainDirectory(folder.Join(record->journal.staging)) ||
      !IsPlainDirectory(folder.Join(record->journal.backup))) {
    DropKeptRelease(folder, which);
    return false;
  }
  return true;
}

std::string RolledBackRelease(const UpdateFolder& folder) {
  if (!folder.IsUsable()) return std::string();
  platform::ScopedKernelHandle file(CreateFileW(folder.Join(kRolledBackName).c_str(), GENERIC_READ,
                                                FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  char text[kLongestVersion + 1];
  DWORD got = 0;
  if (!file || !ReadFile(file.get(), text, sizeof(text), &got, nullptr) || got == 0 ||
      got > kLongestVersion)
    return std::string();
  const std::string version(text, got);
  return version.find_first_not_of("0123456789.") == std::string::npos ? version : std::string();
}

void RememberRolledBack(const UpdateFolder& folder, const std::string& version) {
  if (version.empty())
    DeleteFileW(folder.Join(kRolledBackName).c_str());
  else
    folder.WriteWhole(kRolledBackName, version);
}

bool KeptReleaseMayWait(const UpdateFolder& folder, KeptRelease which) {
  if (GetFileAttributesW(folder.Join(BaseName(which)).c_str()) != INVALID_FILE_ATTRIBUTES)
    return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool RewriteKeptRelease(const UpdateFolder& folder, KeptRelease which,
                        const KeptReleaseRecord& record) {
  return folder.WriteWhole(BaseName(which), FormatKeptRelease(record));
}

void DeleteKeptRecord(const UpdateFolder& folder, KeptRelease which) {
  DeleteFileW(folder.Join(BaseName(which)).c_str());
}

void DropKeptRelease(const UpdateFolder& folder, KeptRelease which) {
  DeleteKeptRecord(folder, which);
  RemoveTree(folder.Join(StagingName(which)));
  RemoveTree(folder.Join(BackupName(which)));
}
