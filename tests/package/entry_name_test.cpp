/*
 * Runs a table of entry names through CheckEntryName under two rule sets, one for any target
 * folder and one for the application directory. Each row gives the fault expected from either, and
 * the two differ just where a reserved top-level folder is named. The check looks at the text of
 * the name alone, so no file or folder is needed. Separate checks cover a null name and two of the
 * fault texts.
 */
#include "package/entry_name.h"

#include <gtest/gtest.h>

namespace {

using package::CheckEntryName;
using package::EntryNameFault;
using package::EntryNameRules;

struct NameCase {
  const wchar_t* name;
  EntryNameFault anywhere;     // any target
  // Differs from the first result where the name leads into a folder that the application keeps
  // for itself.
  EntryNameFault application;  // the application directory
};

constexpr EntryNameFault kOk = EntryNameFault::None;

// One fault is reported per name, so the rows also fix which one wins: C:\x.txt is a drive prefix
// while 1:x is a plain colon, and a trailing space is reported before the reserved folder. Device
// names match in any case, in any path part and before the first dot, with spaces at the end of
// the stem ignored, so "nul .txt" counts as NUL. Two dots in a row are refused even inside a name,
// as in a..b.txt.
const NameCase kCases[] = {
    {L"readme.txt", kOk, kOk},
    {L"bin/app.dll", kOk, kOk},
    {L"bin\\sub\\", kOk, kOk},
    {L"./d/a.txt", kOk, kOk},  // bsdtar's form
    {L"./", kOk, kOk},
    {L"a//b.txt", kOk, kOk},
    {L".hidden", kOk, kOk},
    {L"console.txt", kOk, kOk},   // only the whole stem is a device
    {L"com10.txt", kOk, kOk},
    {L"lpt.txt", kOk, kOk},
    {L"nul_device", kOk, kOk},
    {L"docs/User Data/readme", kOk, kOk},  // reserved only at the top
    {L"user data.txt", kOk, kOk},
    {L"update/x", kOk, kOk},
    {L"~tmp-folder-long/x", kOk, kOk},  // too long for a short name
    {L"", EntryNameFault::Empty, EntryNameFault::Empty},
    {L"../x", EntryNameFault::ParentReference, EntryNameFault::ParentReference},
    {L"sub/../x.dll", EntryNameFault::ParentReference, EntryNameFault::ParentReference},
    {L"a..b.txt", EntryNameFault::ParentReference, EntryNameFault::ParentReference},
    {L"/etc/x", EntryNameFault::Absolute, EntryNameFault::Absolute},
    {L"\\\\server\\share\\x", EntryNameFault::Absolute, EntryNameFault::Absolute},
    {L"C:\\x.txt", EntryNameFault::DrivePrefix, EntryNameFault::DrivePrefix},
    {L"c:x.txt", EntryNameFault::DrivePrefix, EntryNameFault::DrivePrefix},
    {L"file.txt:stream", EntryNameFault::Colon, EntryNameFault::Colon},
    {L"dir/x::$DATA", EntryNameFault::Colon, EntryNameFault::Colon},
    {L"1:x", EntryNameFault::Colon, EntryNameFault::Colon},
    {L"CON", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"con.txt", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"Prn.log.old", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"bin/aux.dll", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"NUL/x.txt", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"COM1", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"com9.dat", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"LPT1", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"a/lpt5.x/b", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"COM\u00B9.txt", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"nul .txt", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"CONOUT$", EntryNameFault::DeviceName, EntryNameFault::DeviceName},
    {L"file.", EntryNameFault::TrailingDotOrSpace, EntryNameFault::TrailingDotOrSpace},
    {L"file ", EntryNameFault::TrailingDotOrSpace, EntryNameFault::TrailingDotOrSpace},
    {L"dir./x", EntryNameFault::TrailingDotOrSpace, EntryNameFault::TrailingDotOrSpace},
    {L"dir /x", EntryNameFault::TrailingDotOrSpace, EntryNameFault::TrailingDotOrSpace},
    {L"User Data/Log/update.log", kOk, EntryNameFault::ReservedFolder},
    {L"user data\\config\\config.ini", kOk, EntryNameFault::ReservedFolder},
    {L"USER DATA/", kOk, EntryNameFault::ReservedFolder},
    {L"./User Data/x", kOk, EntryNameFault::ReservedFolder},
    {L".update/journal", kOk, EntryNameFault::ReservedFolder},
    {L".UPDATE\\", kOk, EntryNameFault::ReservedFolder},
    {L"USERDA~1/Log/update.log", kOk, EntryNameFault::ReservedFolder},
    {L"UPDATE~1\\x", kOk, EntryNameFault::ReservedFolder},
    // Windows would take "User Data " as "User Data": refused by either rule.
    {L"User Data /x", EntryNameFault::TrailingDotOrSpace, EntryNameFault::TrailingDotOrSpace},
};

TEST(CheckEntryName, TableOfNames) {
  EntryNameRules anywhere;
  EntryNameRules application;
  // Off by default, so the other rule set stays as constructed and accepts these folders.
  application.refuse_reserved_folders = true;
  for (const NameCase& c : kCases) {
    // Adds the name to the message of a failed check, which would otherwise not show the row.
    SCOPED_TRACE(testing::Message() << "name \"" << c.name << "\"");
    EXPECT_EQ(CheckEntryName(c.name, anywhere), c.anywhere);
    EXPECT_EQ(CheckEntryName(c.name, application), c.application);
  }
}

TEST(CheckEntryName, MissingNameAndFaultTexts) {
  // A null pointer is accepted and gives the same fault as an empty name.
  EXPECT_EQ(CheckEntryName(nullptr, EntryNameRules()), EntryNameFault::Empty);
  EXPECT_STREQ(package::EntryNameFaultText(EntryNameFault::DeviceName), "device name");
  EXPECT_STREQ(package::EntryNameFaultText(EntryNameFault::ReservedFolder), "reserved folder");
}

}  // namespace
