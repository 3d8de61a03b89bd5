// Directories that only administrators and the system can enter: the place
// where the elevated updater keeps what it downloads and stages, so that an
// unprivileged process of the same user can neither read, plant nor swap a
// file there. A process without elevation (a per-user install, the
// download before an elevated install) lets its own user in too, and
// nobody else.
#pragma once

#include "util/format.h"

// Creates exactly `path` as a new directory. Fails when anything (a file, a
// directory, a link) is already there. The directory's access list is
// protected (nothing inherited from the parent) and gives full access to
// BUILTIN\Administrators and LocalSystem only (and the process's user, when
// the process is not elevated); files and folders made inside inherit it.
bool CreatePrivateDirectory(const wchar_t* path);

// The same, under `parent`, with a name drawn from the system's cryptographic
// random generator; out_path (kPathChars) receives the full path.
bool CreateRandomPrivateDirectory(const wchar_t* parent, wchar_t* out_path);

// The same in one step with opening it: the handle (INVALID_HANDLE_VALUE on
// failure) is to the directory just made, and while it stays open nobody
// can delete, rename or replace that directory. The caller closes it.
HANDLE CreateAndOpenPrivateDirectory(const wchar_t* path);
HANDLE CreateAndOpenRandomPrivateDirectory(const wchar_t* parent, wchar_t* out_path);

// The security attributes a private directory is created with: a protected
// access list of the two entries above, inherited by what is made inside.
class PrivateSecurity {
 public:
  PrivateSecurity();
  ~PrivateSecurity();
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  bool ok() const { return ok_; }
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  PSID admins_ = nullptr;
  PSID system_ = nullptr;
  PSID user_ = nullptr;  // only without elevation
  bool ok_ = false;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  // An ACL header and three entries: two SIDs of at most two
  // sub-authorities and a user's of at most fifteen.
  alignas(DWORD) unsigned char acl_[512] = {};
};
