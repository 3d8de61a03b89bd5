// The record of the runs' private temporary folders (download/temp_files.h),
// kept in the registry (the machine's, where only administrators write, for
// an elevated run; the user's own for the others): a run
// that is killed before it removes its folder leaves the folder and its
// record, and the next start removes what the record names. A folder of that
// name that is not recorded, or not the one recorded, is never emptied; it
// is removed only when it is empty already.
#pragma once

#include <windows.h>

#include "util/elevation.h"

namespace temp_files {

// A value for each folder, named by its path, under the process's own root
// (ProcessRecordRoot: the machine's for an elevated process, else the
// user's).
constexpr wchar_t kRecordKey[] = L"Software\\qbupdate\\TempFolders";

// Records the folder at |path| that |folder| holds open (without delete
// sharing), by its volume and file id.
bool RecordFolder(HANDLE folder, const wchar_t* path, HKEY root = ProcessRecordRoot());
// The folder at |path| has gone: its record goes too.
void ForgetFolder(const wchar_t* path, HKEY root = ProcessRecordRoot());

// Removes every recorded folder that is still the very one recorded (the
// same volume and file id, a plain directory with a name of the form
// "qb-" and 32 hexadecimal digits) and that no live run holds (a live run
// holds its folder open without delete sharing, so it cannot be opened for
// deletion): its files, then the folder and its record. Also an empty,
// unrecorded folder of that name form in this user's temporary folder that
// no live run holds: what a run killed before it recorded its folder leaves.
// Returns how many went.
unsigned RemoveStaleFolders(HKEY root = ProcessRecordRoot());

}  // namespace temp_files
