// The side record of a lasting package download: which folder and file the
// updater made for which release. The updater keeps it in the registry of
// the process's own kind (ProcessRecordRoot: the machine's, where only
// administrators write, for an elevated run; the user's for a per-user
// install's), when it makes the file
// and again after each download job. A file whose record is missing, names
// another release, or another folder or file (one put in the place of what
// the updater made) is not resumed: it is deleted and the download starts
// fresh.
#pragma once

#include <stdint.h>

#include <string>

struct DownloadRecord {
  std::string release;       // the name the file goes by (PackageDownloadName)
  uint32_t volume = 0;        // volume serial number of the folder and the file
  uint64_t folder_index = 0;  // the download folder's index on its volume
  uint64_t file_index = 0;    // the file's index on its volume
  uint64_t size = 0;        // the package's size once a server named it, else 0
  bool complete = false;    // the file holds the whole package, no resume record
};

bool operator==(const DownloadRecord& a, const DownloadRecord& b);

std::string FormatDownloadRecord(const DownloadRecord& record);
// Strict: the exact lines FormatDownloadRecord writes, nothing more.
bool ParseDownloadRecord(const std::string& text, DownloadRecord* record);

// The file name of a release's download, from the manifest's digest: its
// first kPackageDownloadNameChars digits in small letters when it is 32 to
// 64 hexadecimal digits, else as many of the SHA-1 of its text, so that no
// manifest value can name a path. The name is short because it sits three
// levels below the install directory within the 260-character path limit;
// two releases whose digests share the prefix only cost a fresh download
// (the digest check refuses the mixed file).
constexpr size_t kPackageDownloadNameChars = 16;
std::string PackageDownloadName(const std::wstring& digest);
