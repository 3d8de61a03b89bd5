// Unpacking the verified package over the application directory, with the
// rules that hold there and a log line for every entry left out.
#pragma once

// ExtractZipToDirectory into |app_dir| with the application's reserved
// folders ("User Data", ".update") refused. Every entry that is not
// unpacked is logged with its reason; the result is the extraction's.
bool UnpackPackage(const wchar_t* package_path, const wchar_t* app_dir);
