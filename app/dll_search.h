// The updater runs elevated from a folder that others may write to: a DLL
// placed beside it must never be loaded. Call RestrictDllSearchToSystemFolder
// first thing; the imports that are not known DLLs are delay-loaded (see
// cmake/delay_load.cmake), so they are first loaded after it.
#pragma once

// Limits the DLL search of every later load to the system folder, and has
// every delay-loaded DLL loaded by its full path there. Returns false where
// the platform cannot limit the search (Windows before 7 without its update):
// the program still runs there, and its delay-loaded DLLs still come from
// the system folder.
bool RestrictDllSearchToSystemFolder();
