/*
 * Gets an open handle's attributes and link count through two narrow queries where kernel32
 * exports GetFileInformationByHandleEx, else through one GetFileInformationByHandle call; either
 * way the caller's facts are written only once the queries have succeeded.
 */
#include "platform/entry_facts_win.h"

namespace platform {
namespace {

// The information classes and their layouts as GetFileInformationByHandleEx
// (Windows Vista and later) answers them; the build targets XP, whose
// headers lack them.
constexpr int kBasicInfoClass = 0;
constexpr int kStandardInfoClass = 1;

// The system fills this by offset, so order and types must stay: four 8-byte times put attributes
// at byte 32, and padding makes the size 40.
struct BasicInfo {
  LARGE_INTEGER creation, last_access, last_write, change;
  DWORD attributes;
};

struct StandardInfo {
  LARGE_INTEGER allocation, end_of_file;
  DWORD links;
  BOOLEAN delete_pending, directory;
};

using InfoByHandleFunction = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);

InfoByHandleFunction InfoByHandle() {
  // Looked up at run time, since a static import would keep the program from loading on XP; a null
  // result is kept too.
  static const InfoByHandleFunction function = reinterpret_cast<InfoByHandleFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                             "GetFileInformationByHandleEx")));
  return function;
}

}  // namespace

bool GetEntryFacts(HANDLE handle, EntryFacts* facts) {
  InfoByHandleFunction info_by_handle = InfoByHandle();
  if (info_by_handle == nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    facts->attributes = info.dwFileAttributes;
    facts->links = info.nNumberOfLinks;
    return true;
  }
  BasicInfo basic;
  StandardInfo standard;
  if (!info_by_handle(handle, kBasicInfoClass, &basic, sizeof(basic)) ||
      !info_by_handle(handle, kStandardInfoClass, &standard, sizeof(standard)))
    return false;
  facts->attributes = basic.attributes;
  facts->links = standard.links;
  return true;
}

}  // namespace platform
