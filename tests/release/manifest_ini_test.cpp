/*
 * Checks that one value looked up in the [main] section of INI text comes out as expected,
 * starting from raw bytes in several encodings. One table of cases drives both tests: the first
 * compares the in-memory reader with the value written in the table, the second, on Windows,
 * writes the same bytes to a temporary file and compares with the platform's INI read. A case
 * added to the table therefore has to hold for both readers.
 */
#include <gtest/gtest.h>

#include <string>

#include "release/manifest_ini.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// chars is the size of the caller's buffer with room for the terminating zero, so chars 8 leaves
// seven characters and 1.2.3.4.5.6 is cut to 1.2.3.4.
struct Case {
  const char* name;
  std::string bytes;
  const wchar_t* key;
  size_t chars;
  std::wstring value;
};

// Puts the FF FE mark first and then each character low byte first, so U+00E9 becomes E9 00. Two
// bytes are written per wchar_t, which is enough for the characters used here.
std::string Utf16Le(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  for (wchar_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>((c >> 8) & 0xFF);
  }
  return bytes;
}

const Case kCases[] = {
    {"plain", "[main]\r\nver=1.2.3.4\r\nmd5=abc\r\n", L"ver", 20, L"1.2.3.4"},
    {"key case and blanks", "[MAIN]\n  VeR \t=  1.0.0.1  \n", L"ver", 20, L"1.0.0.1"},
    {"other section first", "[other]\nver=9.9.9.9\n[main]\nver=1.0.0.2\n", L"ver", 20, L"1.0.0.2"},
    {"first key wins", "[main]\nver=1.0.0.3\nver=2.0.0.0\n", L"ver", 20, L"1.0.0.3"},
    {"first main wins", "[main]\nmd5=x\n[main]\nver=2.0.0.0\n", L"ver", 20, L""},
    {"key outside a section", "ver=5.0.0.0\n[main]\nmd5=x\n", L"ver", 20, L""},
    {"missing", "[main]\nmd5=x\n", L"url", 5000, L""},
    {"double quotes", "[main]\nurl=\"http://h/p.zip\"\n", L"url", 5000, L"http://h/p.zip"},
    {"single quotes", "[main]\nurl='http://h/p.zip'\n", L"url", 5000, L"http://h/p.zip"},
    {"unmatched quote stays", "[main]\nurl=\"http://h/p.zip\n", L"url", 5000, L"\"http://h/p.zip"},
    {"only the first equals splits", "[main]\nurl=http://h/p?a=b\n", L"url", 5000, L"http://h/p?a=b"},
    {"cut to the buffer", "[main]\nver=1.2.3.4.5.6.7.8.9.10\n", L"ver", 8, L"1.2.3.4"},
    {"comment line", "[main]\n;ver=7.0.0.0\nver=1.0.0.4\n", L"ver", 20, L"1.0.0.4"},
    {"no final line end", "[main]\nver=1.0.0.5", L"ver", 20, L"1.0.0.5"},
    {"section with blanks", "[ main ]\nver=1.0.0.6\n", L"ver", 20, L"1.0.0.6"},
    {"bare carriage returns", "[main]\rmd5=x\rver=1.0.0.7\r", L"ver", 20, L"1.0.0.7"},
    {"utf-8 mark", "\xEF\xBB\xBF[main]\nver=1.0.0.8\n", L"ver", 20, L"1.0.0.8"},
    {"utf-16 mark", Utf16Le(L"[main]\r\nurl=http://h/\u00e9.zip\r\n"), L"url", 5000,
     L"http://h/\u00e9.zip"},
};

TEST(ManifestIni, FindsValuesAsTheIniReadDoes) {
  for (const Case& c : kCases) {
    EXPECT_EQ(ReadManifestValue(DecodeManifestText(c.bytes), c.key, c.chars), c.value) << c.name;
  }
}

#ifdef _WIN32
// The same table through the platform's own INI read of a file holding the
// same bytes: the reader in memory must find what it finds.
TEST(ManifestIni, AgreesWithThePlatformIniRead) {
  wchar_t dir[MAX_PATH], file[MAX_PATH];
  ASSERT_TRUE(GetTempPathW(MAX_PATH, dir));
  ASSERT_TRUE(GetTempFileNameW(dir, L"mi", 0, file));
  for (const Case& c : kCases) {
    // CREATE_ALWAYS empties the file left by the case before. Share mode 0 keeps others out, so
    // the handle must be closed before the INI read can open the file.
    HANDLE h = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &written, nullptr);
    CloseHandle(h);
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, file);  // drop any cached copy
    std::wstring platform(c.chars, L'\0');
    DWORD n = GetPrivateProfileStringW(L"main", c.key, L"", &platform[0],
                                       static_cast<DWORD>(c.chars), file);
    // The call returns the characters copied without the terminator, so this drops the unused rest
    // of the buffer.
    platform.resize(n);
    EXPECT_EQ(ReadManifestValue(DecodeManifestText(c.bytes), c.key, c.chars), platform) << c.name;
  }
  DeleteFileW(file);
}
#endif

}  // namespace
