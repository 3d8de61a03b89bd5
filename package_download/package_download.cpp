#include "package_download/package_download.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "install/update_folder.h"
#include "download/download.h"
#include "download/temp_folder_record.h"
#include "platform/entry_facts_win.h"
#include "platform/fs.h"
#include "platform/long_path_win.h"
#include "util/paths.h"
#include "util/log.h"
#include "util/private_dir.h"
#include "util/elevation.h"

namespace {

// Under the process's own root (ProcessRecordRoot): the machine's, where
// only administrators write, for an elevated process; the user's for the
// others, which cannot write the machine's (a per-user install's runs).
constexpr wchar_t kProgramKey[] = L"Software\\qbupdate";
constexpr wchar_t kRecordKey[] = L"Software\\qbupdate\\Downloads";
constexpr DWORD kMaxRecordBytes = 512;
// A connection's first retry in a row waits this long, each further one
// twice the one before, up to the engine's 10 s: a cut link is asked again
// at once, a server that keeps failing less and less often.
constexpr uint32_t kFirstRetryDelayMs = 100;

std::string TooLargeText(int64_t max_bytes) {
  return "the package is larger than its bound of " + std::to_string(static_cast<long long>(max_bytes)) +
         " bytes";
}

// Why a job ended without the whole package, for the run's log.
std::string FailureText(const DownloadResult& result, const PackageDownloadSettings& settings,
                        int64_t max_bytes, bool overall) {
  switch (result.error) {
    case kDownloadErrorNotFound:
      return "the server answered 404";
    case kDownloadErrorDiskFull:
      return "too little free space for " + std::to_string(static_cast<long long>(result.size)) + " bytes";
    case kDownloadErrorCreateFile:
      return "the file cannot be made";
    case kDownloadErrorTooLarge:
      return TooLargeText(max_bytes);
    case kDownloadErrorRedirect:
      return "a redirect was refused";
    default:
      break;
  }
  if (overall || result.stop == DownloadStop::TimeLimit)
    return "the download took longer than " + std::to_string(settings.overall_ms / 1000) + " s";
  if (result.stop == DownloadStop::Stall)
    return "no byte came for " + std::to_string(settings.stall_ms / 1000) + " s";
  if (result.httpStatus > 0 && result.received == result.resumed)
    return "the server answered " + std::to_string(result.httpStatus);
  return "the connection failed";
}

void LogStopped(const std::string& why) {
  WriteLog(kLogLevelUpdate, "[update] Run Update...Package download stopped: %s", why.c_str());
}

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Opens an existing folder without following a link, held so that nobody
// can move or delete it while it is open.
platform::ScopedKernelHandle OpenHeldFolder(const wchar_t* path) {
  platform::ScopedKernelHandle h(
      CreateFileW(platform::LongPath(path).c_str(),
                  FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  platform::EntryFacts facts;
  if (!h || !platform::GetEntryFacts(h.get(), &facts) ||
      !(facts.attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return {};
  return h;
}

bool Identity(HANDLE h, bool directory, uint32_t* volume, uint64_t* index, uint64_t* size) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directory ||
      (!directory && info.nNumberOfLinks != 1))
    return false;
  *volume = info.dwVolumeSerialNumber;
  *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

// The record's value name: one per download folder, so per application.
std::wstring RecordValueName(const wchar_t* folder) {
  std::wstring lower = folder;
  CharLowerBuffW(&lower[0], static_cast<DWORD>(lower.size()));
  return Widen(PackageDownloadName(lower));
}

bool ReadRecordText(const wchar_t* folder, std::string* text) {
  platform::ScopedRegistryKey key;
  if (RegOpenKeyExW(ProcessRecordRoot(), kRecordKey, 0, KEY_QUERY_VALUE, key.receive()) !=
      ERROR_SUCCESS)
    return false;
  char buffer[kMaxRecordBytes];
  DWORD type = 0, bytes = sizeof(buffer);
  LONG result = RegQueryValueExW(key.get(), RecordValueName(folder).c_str(), nullptr, &type,
                                 reinterpret_cast<BYTE*>(buffer), &bytes);
  if (result != ERROR_SUCCESS || type != REG_BINARY) return false;
  text->assign(buffer, bytes);
  return true;
}

bool WriteRecordText(const wchar_t* folder, const std::string& text) {
  platform::ScopedRegistryKey key;
  if (RegCreateKeyExW(ProcessRecordRoot(), kRecordKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      key.receive(), nullptr) != ERROR_SUCCESS)
    return false;
  LONG result = RegSetValueExW(key.get(), RecordValueName(folder).c_str(), 0, REG_BINARY,
                               reinterpret_cast<const BYTE*>(text.data()),
                               static_cast<DWORD>(text.size()));
  RegFlushKey(key.get());
  return result == ERROR_SUCCESS;
}

// True when the value is gone (or never was).
bool DeleteRecordText(const wchar_t* folder) {
  platform::ScopedRegistryKey key;
  const LONG opened = RegOpenKeyExW(ProcessRecordRoot(), kRecordKey, 0, KEY_SET_VALUE, key.receive());
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  const LONG result = RegDeleteValueW(key.get(), RecordValueName(folder).c_str());
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

// Deletes HKLM\|path| when it holds neither values nor keys.
void DeleteKeyIfEmpty(const wchar_t* path) {
  DWORD subkeys = 1, values = 1;
  {
    platform::ScopedRegistryKey key;
    if (RegOpenKeyExW(ProcessRecordRoot(), path, 0, KEY_QUERY_VALUE, key.receive()) != ERROR_SUCCESS ||
        RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return;
  }
  if (subkeys == 0 && values == 0) RegDeleteKeyW(ProcessRecordRoot(), path);
}

std::wstring DownloadFolderPath(const std::wstring& app_dir) {
  return UpdateFolder(app_dir).Join(kPackageDownloadFolderName);
}

// Whether the folder at |path| is the one that its record names.
bool IsRecordedFolder(const wchar_t* path) {
  platform::ScopedKernelHandle held = OpenHeldFolder(path);
  uint32_t volume = 0;
  uint64_t index = 0, size = 0;
  std::string text;
  DownloadRecord recorded;
  return held && Identity(held.get(), true, &volume, &index, &size) &&
         ReadRecordText(path, &text) && ParseDownloadRecord(text, &recorded) &&
         recorded.volume == volume && recorded.folder_index == index;
}

void RemoveDownloadFolder(const std::wstring& app_dir) {
  const std::wstring folder = DownloadFolderPath(app_dir);
  RemoveTreeNowOrAtRestart(folder);
  DeleteRecordText(folder.c_str());
  platform::RemoveEmptyDirectory(UpdateFolder(app_dir).path());
}

// A volume with less than this free is full: a partial download there is
// deleted rather than kept to go on from.
constexpr uint64_t kFullVolumeBytes = uint64_t{1} << 20;

std::string Formatted(const char* format, ...) {
  char text[200];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

}  // namespace

void RemoveUnrecordedPackageDownload(const std::wstring& app_dir) {
  const std::wstring folder = DownloadFolderPath(app_dir);
  if (platform::PathExists(folder) &&
      !IsRecordedFolder(folder.c_str()))
    RemoveDownloadFolder(app_dir);
}

void RemovePackageDownloads(const std::wstring& app_dir) { RemoveDownloadFolder(app_dir); }

bool DeletePackageDownloadRecord(const std::wstring& app_dir) {
  wchar_t folder[MAX_PATH];
  if (CopyPath(folder, UpdateFolder(app_dir).Join(kPackageDownloadFolderName).c_str()) != kFormatOk)
    return false;
  const bool gone = DeleteRecordText(folder);
  // The key of the records, then the program's own key, once empty.
  DeleteKeyIfEmpty(kRecordKey);
  DeleteKeyIfEmpty(temp_files::kRecordKey);  // its values go with the runs' folders
  DeleteKeyIfEmpty(kProgramKey);
  return gone;
}

PackageDownload::PackageDownload(const std::wstring& app_dir, const std::wstring& digest,
                                 const PackageDownloadSettings& settings, bool follow_sha256)
    : app_dir_(app_dir),
      name_(PackageDownloadName(digest)),
      settings_(settings),
      follow_sha256_(follow_sha256) {}

bool PackageDownload::OpenFolder() {
  const UpdateFolder update_folder(app_dir_);
  if (!update_folder.Prepare() ||
      CopyPath(folder_path_, update_folder.Join(kPackageDownloadFolderName).c_str()) != kFormatOk ||
      !JoinPath(path_, folder_path_, Widen(name_).c_str()))
    return false;
  // A new download folder is private from its making. One that is already
  // there is used only as the one the record names (see
  // TakeOverEarlierFile); another one is replaced.
  platform::ScopedKernelHandle made(CreateAndOpenPrivateDirectory(folder_path_));
  folder_is_new_ = static_cast<bool>(made);
  // Held from the handle of its making on, with no gap for a swap.
  folder_ = OpenHeldFolder(folder_path_);
  made.reset();
  uint64_t size = 0;
  return folder_ && Identity(folder_.get(), true, &folder_volume_, &folder_index_, &size);
}

bool PackageDownload::ReplaceFolder() {
  folder_.reset();
  RemoveTree(folder_path_);
  return OpenFolder() && folder_is_new_;
}

void PackageDownload::DeleteOtherReleases() {
  const std::wstring mine = Widen(name_);
  std::vector<std::wstring> others;
  WIN32_FIND_DATAW found;
  platform::ScopedFindHandle find(
      FindFirstFileW(platform::LongPath(std::wstring(folder_path_) + L"\\*").c_str(), &found));
  if (!find) return;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L".." && lstrcmpiW(name.c_str(), mine.c_str()) != 0)
      others.push_back(name);
  } while (FindNextFileW(find.get(), &found));
  find.reset();
  for (const std::wstring& name : others) RemoveTree(std::wstring(folder_path_) + L"\\" + name);
}

bool PackageDownload::TakeOverEarlierFile() {
  std::string text;
  DownloadRecord recorded;
  if (!ReadRecordText(folder_path_, &text) || !ParseDownloadRecord(text, &recorded) ||
      recorded.release != name_ || recorded.volume != folder_volume_ ||
      recorded.folder_index != folder_index_)
    return false;
  platform::ScopedKernelHandle h(CreateFileW(platform::LongPath(path_).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  uint32_t volume = 0;
  uint64_t index = 0, size = 0;
  bool same = Identity(h.get(), false, &volume, &index, &size) && volume == recorded.volume &&
              index == recorded.file_index && (!recorded.complete || size == recorded.size);
  h.reset();
  if (same) record_ = recorded;
  return same;
}

bool PackageDownload::MakeFile() {
  platform::RemoveFile(path_);
  platform::ScopedKernelHandle h(
      CreateFileW(platform::LongPath(path_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                  nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  record_ = DownloadRecord();
  record_.release = name_;
  record_.folder_index = folder_index_;
  uint64_t size = 0;
  uint32_t volume = 0;
  bool ok = Identity(h.get(), false, &volume, &record_.file_index, &size) &&
            volume == folder_volume_;
  record_.volume = volume;
  h.reset();
  return ok && WriteRecord();
}

bool PackageDownload::WriteRecord() {
  return WriteRecordText(folder_path_, FormatDownloadRecord(record_));
}

bool PackageDownload::Run(const std::wstring& url, int64_t max_bytes) {
  if (!Download(url, max_bytes)) return false;
  held_ = platform::File::Open(path_, platform::File::Access::ReadLocked);
  uint64_t size = 0;
  if (!held_.IsOpen() || !held_.GetSize(&size)) {
    LogStopped("the package cannot be held open");
    return false;
  }
  if (size > static_cast<uint64_t>(max_bytes)) {
    LogStopped(TooLargeText(max_bytes));
    return false;
  }
  return true;
}

bool PackageDownload::Download(const std::wstring& url, int64_t max_bytes) {
  if (!OpenFolder()) {
    LogStopped("the download folder cannot be made");
    return false;
  }
  const bool earlier = !folder_is_new_ && TakeOverEarlierFile();
  // A folder that is not the one the record names holds nothing of ours.
  if (!earlier && !folder_is_new_ && !ReplaceFolder()) {
    LogStopped("the download folder cannot be made");
    return false;
  }
  DeleteOtherReleases();
  if (!earlier && !MakeFile()) {
    LogStopped("the package file cannot be made");
    return false;
  }
  if (record_.complete) return true;
  // The digests are hashed as the jobs write, each from a handle that lets
  // them write and delete the file, on a thread of its own. The folder is
  // for administrators only, so nobody else writes the file between the
  // jobs and the held handle.
  md5_.Start(platform::File::Open(path_, platform::File::Access::ReadBesideWriter), &written_);
  if (follow_sha256_)
    sha256_.Start(platform::File::Open(path_, platform::File::Access::ReadBesideWriter), &written_);

  const DWORD start = GetTickCount();
  bool through_proxy = false;
  // Whether a job took ranges, so that the file carries a resume record,
  // and the most the file held.
  bool by_ranges = false;
  int64_t held_bytes = 0;
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= settings_.overall_ms) {
      WriteLog(kLogLevelUpdate, "[update] Run Update...Package download stopped: the download took longer than %u s",
               static_cast<unsigned>(settings_.overall_ms / 1000));
      return false;
    }
    DownloadOptions options;
    options.url = url;
    options.filePath = path_;
    options.useProxy = through_proxy;
    options.maxConnections = settings_.connections;
    options.timeLimitMs = settings_.overall_ms - spent;
    options.stallLimitMs = settings_.stall_ms;
    options.maxBodyBytes = max_bytes;
    options.boundedRanges = true;
    options.firstRetryDelayMs = kFirstRetryDelayMs;
    options.writtenPrefix = &written_;
    options.progress = progress_;
    DownloadResult result;
    const bool whole = DownloadToResumableFile(std::move(options), &result);
    by_ranges = by_ranges || result.segmented;
    held_bytes = std::max(held_bytes, result.received);
    if (result.size > 0) record_.size = static_cast<uint64_t>(result.size);
    // A whole file is known by its size, also when no server named one.
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (whole && GetFileAttributesExW(platform::LongPath(path_).c_str(), GetFileExInfoStandard,
                                      &attributes))
      record_.size = (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    record_.complete = whole;
    WriteRecord();
    if (whole) return true;
    // A job whose connections broke after they brought bytes in leaves a
    // record with more in it than before: the next job goes on from there.
    // A stall or the overall bound ends the download for this run.
    if (result.status == DownloadStatus::Error && result.segmented && result.received > result.resumed) continue;
    // Nothing came directly: once more through the user's proxy, on the
    // same file, as every download of the updater does.
    if (!through_proxy && result.received == result.resumed && IsProxyEnabled()) {
      through_proxy = true;
      continue;
    }
    const bool overall = GetTickCount() - start >= settings_.overall_ms;
    std::string why = FailureText(result, settings_, max_bytes, overall);
    KeepOrDeletePartial(result, by_ranges ? held_bytes : 0, &why);
    LogStopped(why);
    return false;
  }
}

void PackageDownload::KeepOrDeletePartial(const DownloadResult& result, int64_t resumable,
                                          std::string* why) {
  uint64_t free_bytes = 0;
  const bool full = result.error == kDownloadErrorDiskFull ||
                    (platform::FreeDiskSpace(app_dir_, &free_bytes) && free_bytes < kFullVolumeBytes);
  if (!full) {
    if (resumable > 0)
      *why += Formatted("; %lld bytes kept to go on from", static_cast<long long>(resumable));
    return;
  }
  // A partial file that filled the volume would leave no room for anything
  // else, the log included.
  md5_.Stop();
  sha256_.Stop();
  platform::RemoveFile(path_);
  DeleteRecordText(folder_path_);
  platform::FreeDiskSpace(app_dir_, &free_bytes);
  const long long needed = result.size > 0 ? static_cast<long long>(result.size) : -1;
  *why = needed > 0 ? Formatted("the disk is full: %lld bytes needed, %llu free once the "
                                    "partial download was deleted",
                                    needed, static_cast<unsigned long long>(free_bytes))
                        : Formatted("the disk is full: %llu bytes free once the partial "
                                    "download was deleted",
                                    static_cast<unsigned long long>(free_bytes));
}

bool PackageDownload::ComputeMd5(wchar_t* out) {
  return package::FinishFollowedMd5(&md5_, held_, out);
}

bool PackageDownload::ComputeSha256(uint64_t size, unsigned char out[base::kSHA256Length]) {
  base::SHA256 hash;
  if (!sha256_.Finish(held_, size, &hash)) return false;
  hash.Final(out);
  return true;
}

void PackageDownload::Forget() { DeleteRecordText(folder_path_); }

void PackageDownload::Discard() {
  md5_.Stop();
  sha256_.Stop();
  held_.Close();
  platform::RemoveFile(path_);
  DeleteRecordText(folder_path_);
  // Nothing is left to go on from: the folders go too when they are empty.
  folder_.reset();
  if (platform::RemoveEmptyDirectory(folder_path_))
    platform::RemoveEmptyDirectory(UpdateFolder(app_dir_).path());
}
