// With whose rights the install runs, which decides whose folders it may
// trust: an administrator's install trusts only what administrators and
// the system made; a per-user install (the application folder is the
// user's to change) runs with the user's rights and trusts the user's too.
#pragma once

enum class InstallerRights { Administrator, User };
