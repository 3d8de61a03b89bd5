// The plainest WinINet download: InternetOpenUrlW and a synchronous
// InternetReadFile loop into a file. The benchmark's floor for anything
// that runs on WinINet.
#include <windows.h>
#include <wininet.h>

#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: inet_read_loop URL FILE\n");
    return 2;
  }
  HINTERNET session = InternetOpenW(L"inet_read_loop", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET url = session ? InternetOpenUrlW(session, argv[1], nullptr, 0,
                                             INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                          : nullptr;
  if (!url) {
    fprintf(stderr, "open failed: %lu\n", GetLastError());
    return 1;
  }
  HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  static char buffer[32768];
  unsigned long long total = 0;
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(url, buffer, sizeof(buffer), &got)) {
      fprintf(stderr, "read failed: %lu\n", GetLastError());
      return 1;
    }
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) return 1;
    total += got;
  }
  CloseHandle(out);
  InternetCloseHandle(url);
  InternetCloseHandle(session);
  printf("received: %llu\n", total);
  return 0;
}
