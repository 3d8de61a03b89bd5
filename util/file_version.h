// The version resource of an executable file.
#pragma once

#include <windows.h>

#include <string>

bool GetFileVersionNumbers(const wchar_t* path, DWORD* most_significant, DWORD* least_significant);
bool GetFileVersionText(const wchar_t* path, std::string* text);
