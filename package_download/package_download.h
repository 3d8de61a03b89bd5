// The update package's download, made to last between runs.
//
// The package goes to APPDIR\.update\download\NAME, NAME fixed by the
// release (app/download_record.h): a folder made for administrators and the
// system only, held open while the run uses it, and known by the record that
// the updater keeps in the registry (ProcessRecordRoot). A download that is cut
// (stalled, killed, the machine off) keeps its resume record there, and the
// next run that is offered the same release goes on from it; downloads of
// other releases are deleted. A job ends when no byte arrives for the stall
// time; the run's download ends at its overall bound; a job that failed
// after it brought bytes in is followed by another one on the same file.
#pragma once

#include <stdint.h>
#include <windows.h>

#include <functional>
#include <string>

#include "package_download/download_record.h"
#include "base/sha256.h"
#include "base/written_prefix.h"
#include "package/file_md5.h"
#include "platform/file.h"
#include "platform/scoped_handle.h"
#include "util/format.h"

struct DownloadResult;

// The build settings of the package download.
struct PackageDownloadSettings {
  uint32_t connections;  // 1 to 10, used when the server offers byte ranges
  uint32_t stall_ms;     // no byte for so long ends a job
  uint32_t overall_ms;   // bound of the whole download
};

// The settings this program was built with (app/package_download_settings.cpp).
const PackageDownloadSettings& BuiltPackageDownloadSettings();

// The start's clean-up: a download folder that its record does not name
// holds nothing to go on from (its release was installed, see Forget, or a
// run was cut before it recorded the folder) and goes.
void RemoveUnrecordedPackageDownload(const std::wstring& app_dir);
// The server offers no release newer than the installed one: any download,
// of the installed release or of one that it superseded, goes.
void RemovePackageDownloads(const std::wstring& app_dir);
// For the uninstaller: deletes the record that |app_dir|'s package download
// keeps in the registry, and the records' key once no application has one
// left. True when no record of |app_dir| remains.
bool DeletePackageDownloadRecord(const std::wstring& app_dir);

class PackageDownload {
 public:
  // digest: the release's digest (its signed SHA-256, else the manifest's
  // md5), which names the file. follow_sha256: the file's SHA-256 is hashed
  // while it downloads too (a signed release's check).
  PackageDownload(const std::wstring& app_dir, const std::wstring& digest,
                  const PackageDownloadSettings& settings, bool follow_sha256);
  PackageDownload(const PackageDownload&) = delete;
  PackageDownload& operator=(const PackageDownload&) = delete;

  // Told from the download's worker, at most about once a second, the
  // bytes of the package in the file (resumed ones included) and its size
  // (0 or less while not known). Set before Run; must not block.
  using ProgressObserver = std::function<void(int64_t received, int64_t size)>;
  void SetProgressObserver(ProgressObserver observer) { progress_ = std::move(observer); }

  // True when the file holds the whole package (from an earlier run or
  // now), of at most max_bytes; false leaves what arrived, with its resume
  // record, for a later run.
  bool Run(const std::wstring& url, int64_t max_bytes);
  // The file held open after a successful Run: readable, nobody may write,
  // delete or rename it.
  const platform::File* handle() const { return held_.IsOpen() ? &held_ : nullptr; }
  // The file's MD5 as package::ComputeFileMd5 gives it for handle(): it is
  // hashed while the file downloads, so that only the rest is read now.
  bool ComputeMd5(wchar_t* out);
  // The SHA-256 of the first |size| bytes of handle(), in the same way.
  bool ComputeSha256(uint64_t size, unsigned char out[base::kSHA256Length]);
  // Deletes the file and its record: installed, or found wrong.
  void Discard();
  // The package is installed: its record goes at once, so that should the
  // run be cut before Discard, the next start removes the file.
  void Forget();

 private:
  bool Download(const std::wstring& url, int64_t max_bytes);
  bool OpenFolder();
  bool ReplaceFolder();
  void DeleteOtherReleases();
  bool TakeOverEarlierFile();
  bool MakeFile();
  bool WriteRecord();
  // After the last failed job: on a full volume the partial file goes and
  // |why| says so, with the bytes needed and free; else it is kept with its
  // record for the next run, and |why| tells the |resumable| bytes (those
  // of jobs that took ranges) that it goes on from.
  void KeepOrDeletePartial(const DownloadResult& result, int64_t resumable, std::string* why);

  std::wstring app_dir_;
  std::string name_;
  PackageDownloadSettings settings_;
  platform::ScopedKernelHandle folder_;
  bool folder_is_new_ = false;
  uint32_t folder_volume_ = 0;
  uint64_t folder_index_ = 0;
  // In the application folder, which may lie deeper than MAX_PATH.
  wchar_t folder_path_[kPathChars] = {};
  wchar_t path_[kPathChars] = {};
  DownloadRecord record_;
  platform::File held_;
  // The jobs tell how far the file is final; the digests follow them.
  bool follow_sha256_;
  base::WrittenPrefix written_;
  package::FollowingMd5 md5_;
  package::FollowingDigest<base::SHA256> sha256_;
  ProgressObserver progress_;
};
