// The record of a run's outcome that the application reads through the
// contract (include/qbupdate/update_result.h).
#pragma once

#include "qbupdate/update_result.h"

// Replaces "User Data\config\update-result.ini" under |app_dir| with
// |result|. The folder is the user's: nothing is written when it is missing
// or it or the file is a link (GuardedFile), and false then.
bool WriteUpdateResult(const wchar_t* app_dir, const qbupdate::UpdateResult& result);
