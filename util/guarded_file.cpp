#include "util/guarded_file.h"

#include <wchar.h>

#include <string>
#include <utility>

#include "platform/entry_facts_win.h"
#include "platform/final_path_win.h"
#include "platform/long_path_win.h"

namespace {

// Without delete sharing: while it is open, nobody can rename or replace it.
constexpr DWORD kPinningShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The entry itself, never what it may point to.
HANDLE OpenEntry(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
  return CreateFileW(platform::LongPath(path).c_str(), access | FILE_READ_ATTRIBUTES, kPinningShare,
                     nullptr, disposition, flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A plain entry of the expected kind, reached at `expected` (when the
// system can tell the final path).
bool IsPlain(HANDLE handle, bool folder, const std::wstring& expected) {
  platform::EntryFacts facts;
  if (!platform::GetEntryFacts(handle, &facts)) return false;
  if (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  if (((facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) return false;
  if (!folder && facts.links != 1) return false;  // a second name of another file
  if (expected.empty()) return true;
  return _wcsicmp(platform::FinalPathOf(handle).c_str(), expected.c_str()) == 0;
}

GuardedOpen OpenFailure() {
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? GuardedOpen::Missing
                                                                         : GuardedOpen::Refused;
}

}  // namespace

void GuardedFile::Close() {
  file_.reset();
  folder_.reset();
}

GuardedOpen GuardedFile::Open(const wchar_t* path, int guarded_levels, DWORD access,
                              DWORD disposition) {
  Close();
  // Split off the guarded components; what lies above them is trusted as
  // it is (the application directory may itself be reached through a link).
  std::wstring root(path);
  for (int level = 0; level < guarded_levels; ++level) {
    size_t cut = root.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return GuardedOpen::Refused;
    root.resize(cut);
  }
  // Without a final path (Windows XP) only the entries' own kinds are
  // checked.
  std::wstring expected;
  if (platform::CanTellFinalPath()) {
    platform::ScopedKernelHandle top(
        CreateFileW(platform::LongPath(root).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!top) return OpenFailure();
    expected = platform::FinalPathOf(top.get());
    if (expected.empty()) return GuardedOpen::Refused;
  }

  std::wstring walked = root;
  const std::wstring rest(path + root.size());
  size_t start = 1;  // past the separator after the root
  for (int level = 1; level <= guarded_levels; ++level) {
    size_t end = level == guarded_levels ? rest.size() : rest.find_first_of(L"\\/", start);
    const std::wstring name = rest.substr(start, end - start);
    start = end + 1;
    walked += L"\\" + name;
    if (!expected.empty()) expected += L"\\" + name;
    if (level < guarded_levels) {
      platform::ScopedKernelHandle folder(
          OpenEntry(walked, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
      if (!folder) return OpenFailure();
      folder_ = std::move(folder);
      if (!IsPlain(folder_.get(), true, expected)) {
        Close();
        return GuardedOpen::Refused;
      }
      continue;
    }
    file_.reset(OpenEntry(walked, access, disposition, FILE_ATTRIBUTE_NORMAL));
    if (!file_) {
      GuardedOpen failure = OpenFailure();
      Close();
      return failure;
    }
    if (!IsPlain(file_.get(), false, expected)) {
      Close();
      return GuardedOpen::Refused;
    }
  }
  return GuardedOpen::Opened;
}

bool GuardedFile::Replace(const std::string& text) const {
  DWORD written = 0;
  return SetFilePointer(file_.get(), 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(file_.get()) &&
         WriteFile(file_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}
