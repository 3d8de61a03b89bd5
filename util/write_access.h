// Whether a user can change what is in a folder: the question that decides
// whether an update of that folder needs an administrator. Decided from the
// folder's security descriptor and the user's token, as the system would
// decide an open, never from a trial write (which would leave a file behind
// and, on a folder of the user's, say nothing about the others).
#pragma once

#include <windows.h>

#include <string>

#include "platform/scoped_handle.h"

// The rights that let a holder put, replace or remove names in a folder, or
// take them by changing its access list or owner.
constexpr ACCESS_MASK kFolderChangeRights =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;

// Whether |token| (an impersonation or identification token) would be
// granted any of kFolderChangeRights on an object with |descriptor| (owner,
// group and access list present). False when the check itself fails.
bool DescriptorLetsTokenChange(PSECURITY_DESCRIPTOR descriptor, HANDLE token, bool* writable);

// The same for the folder at |path| and the user who runs the process, with
// that user's own rights: for a process elevated under UAC, those of the
// user's token without elevation. True and |*writable| set when both could
// be read.
bool FolderIsWritableByUser(const std::wstring& path, bool* writable);

// A token for DescriptorLetsTokenChange with the rights of the user who runs
// the process, as above; empty on failure.
platform::ScopedKernelHandle UserTokenWithoutElevation();
