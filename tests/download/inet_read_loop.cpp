// The plainest WinINet download: InternetOpenUrlW and a synchronous
// InternetReadFile loop into a file, reading READ_BYTES per call (default
// 32768) and writing what came in pieces of at most 1 MiB. The benchmark's
// floor for anything that runs on WinINet; the read size is a parameter
// because under Wine it, not the wire, sets the speed.
#include <windows.h>
#include <wininet.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: inet_read_loop URL FILE [READ_BYTES]\n");
    return 2;
  }
  unsigned long readBytes = argc == 4 ? wcstoul(argv[3], nullptr, 10) : 32768;
  if (readBytes == 0 || readBytes > (64ul << 20)) {
    fprintf(stderr, "READ_BYTES must be 1..%lu\n", 64ul << 20);
    return 2;
  }
  char* buffer = static_cast<char*>(malloc(readBytes));
  if (!buffer) return 1;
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
  unsigned long long total = 0;
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(url, buffer, readBytes, &got)) {
      fprintf(stderr, "read failed: %lu\n", GetLastError());
      return 1;
    }
    if (got == 0) break;
    // At most 1 MiB per write, as the engine writes: a write of 2 MiB or
    // more costs the Linux kernel under Wine a fresh 2 MiB page-cache page,
    // which would make this loop measure the kernel instead of the read.
    for (DWORD done = 0; done < got;) {
      DWORD piece = got - done < (1ul << 20) ? got - done : (1ul << 20);
      DWORD put = 0;
      if (!WriteFile(out, buffer + done, piece, &put, nullptr) || put != piece) return 1;
      done += piece;
    }
    total += got;
  }
  CloseHandle(out);
  InternetCloseHandle(url);
  InternetCloseHandle(session);
  free(buffer);
  printf("received: %llu\n", total);
  return 0;
}
