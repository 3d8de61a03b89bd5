// Releases that the updater keeps in its own folder (APPDIR\.update)
// between runs, each as a record (install/kept_release_record.h) and a
// staging and a backup folder under fixed names:
//   - the waiting release: verified and staged, nothing moved in yet (the
//     application answered "later"); its journal's moves put it in place;
//   - the previous release: the files the last install replaced, in the
//     backup, kept until the new release has reported healthy; undoing its
//     journal puts them back.
#pragma once

#include <string>

#include "install/kept_release_record.h"
#include "install/update_folder.h"

enum class KeptRelease { Waiting, Previous };

// Whether |name| in the update folder belongs to a kept release: its record,
// or a folder of one whose record is there (the clean-up of the folder
// leaves those alone, and removes the folders of one whose record went).
bool IsKeptReleaseName(const UpdateFolder& folder, const std::wstring& name);

// Makes |journal|'s staging and backup folders the kept release |which|,
// under |record|'s versions: the record is written first, naming the kept
// folders, then the folders are renamed. A kept release of that kind before
// goes. False (and nothing kept) when a step fails; |journal| then still
// names the folders where they are.
bool KeepRelease(const UpdateFolder& folder, KeptRelease which, KeptReleaseRecord record);

// The kept release |which|, when its record and both folders are there;
// an incomplete one goes and false.
bool ReadKeptRelease(const UpdateFolder& folder, KeptRelease which, KeptReleaseRecord* record);
// Deletes the record alone: its folders are about to be used by a journal.
void DeleteKeptRecord(const UpdateFolder& folder, KeptRelease which);
// The release last taken back (a rollback): not installed again, only a
// later one. Empty when none; RememberRolledBack("") forgets it.
std::string RolledBackRelease(const UpdateFolder& folder);
void RememberRolledBack(const UpdateFolder& folder, const std::string& version);

// Whether a kept release |which| may be there: its record is, or this
// process is not let in to see (the folder is an administrator's).
bool KeptReleaseMayWait(const UpdateFolder& folder, KeptRelease which);
// Replaces the record (its starts counted).
bool RewriteKeptRelease(const UpdateFolder& folder, KeptRelease which,
                        const KeptReleaseRecord& record);
// Deletes the record, then its folders.
void DropKeptRelease(const UpdateFolder& folder, KeptRelease which);
