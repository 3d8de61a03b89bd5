// Unpacking of the update package over the application directory.
#pragma once

namespace package {

// Unpacks every entry of the archive below |target_dir|, creating the
// directory first. True when the archive opened and the directory was
// prepared; what happens to a single entry does not change the result.
// Entries whose names could climb out of the directory are skipped.
bool ExtractZipToDirectory(const wchar_t* archive_path, const wchar_t* target_dir);

}  // namespace package
