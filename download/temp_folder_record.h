// The record of the runs' private temporary folders (download/temp_files.h),
// kept in the machine's registry, where only administrators write: a run
// that is killed before it removes its folder leaves the folder and its
// record, and the next start removes what the record names. A folder of that
// name that is not recorded, or not the one recorded, is never emptied; it
// is removed only when it is empty already.
#pragma once

#include <windows.h>

namespace temp_files {

// Under HKEY_LOCAL_MACHINE: a value for each folder, named by its path.
constexpr wchar_t kRecordKey[] = L"Software\\qbupdate\\TempFolders";

// Records the folder at |path| that |folder| holds open (without delete
// sharing), by its volume and file id.
bool RecordFolder(HANDLE folder, const wchar_t* path);
// The folder at |path| has gone: its record goes too.
void ForgetFolder(const wchar_t* path);

// Removes every recorded folder that is still the very one recorded (the
// same volume and file id, a plain directory with a name of the form
// "qb-" and 32 hexadecimal digits) and that no live run holds (a live run
// holds its folder open without delete sharing, so it cannot be opened for
// deletion): its files, then the folder and its record. Also an empty,
// unrecorded folder of that name form in this user's temporary folder that
// no live run holds: what a run killed before it recorded its folder leaves.
// Returns how many went.
unsigned RemoveStaleFolders();

}  // namespace temp_files
