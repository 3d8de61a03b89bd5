// inetget URL OUTFILE [--direct] [--passive] [--buffer BYTES] [--agent TEXT]
//
// The plainest WinINet download there is: a synchronous InternetOpenUrlW and
// an InternetReadFile loop into OUTFILE ("-" discards the data). Uses the
// user's preconfigured proxy unless --direct. Prints "status N" for HTTP,
// then "bytes N" and "ms N"; exits 0 on success, 1 when WinINet fails (the
// line "error N" names the error, "response TEXT" the server's last reply
// when there is one), 3 on an HTTP status of 400 or more.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
  const DWORD error = GetLastError();
  std::printf("error %lu\n", error);
  std::fprintf(stderr, "inetget: %s failed (error %lu)\n", what, error);
  // The server's last reply (FTP) is kept per thread whatever the error
  // code says; it is what tells a refused data connection ("425") apart.
  wchar_t text[2084];
  DWORD code = 0, length = 2084;
  if (InternetGetLastResponseInfoW(&code, text, &length) && length > 0) {
    for (DWORD i = 0; i < length; ++i) {
      if (text[i] == L'\r' || text[i] == L'\n') text[i] = L' ';
    }
    std::printf("response %ls\n", text);
  }
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: inetget URL OUTFILE [--direct] [--passive] [--buffer BYTES] "
                 "[--agent TEXT]\n");
    return 2;
  }
  const wchar_t* url = argv[1];
  const wchar_t* out_path = argv[2];
  bool direct = false;
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_UI;
  DWORD buffer_size = 32768;
  const wchar_t* agent = L"inetget";
  for (int i = 3; i < argc; ++i) {
    if (!wcscmp(argv[i], L"--direct")) {
      direct = true;
    } else if (!wcscmp(argv[i], L"--passive")) {
      flags |= INTERNET_FLAG_PASSIVE;
    } else if (!wcscmp(argv[i], L"--buffer") && i + 1 < argc) {
      buffer_size = static_cast<DWORD>(wcstoul(argv[++i], nullptr, 10));
      if (buffer_size == 0) buffer_size = 32768;
    } else if (!wcscmp(argv[i], L"--agent") && i + 1 < argc) {
      agent = argv[++i];
    } else {
      std::fprintf(stderr, "inetget: unknown option %ls\n", argv[i]);
      return 2;
    }
  }

  const DWORD began = GetTickCount();
  HINTERNET session = InternetOpenW(
      agent, direct ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
      nullptr, 0);
  if (!session) return Fail("InternetOpenW");
  HINTERNET request = InternetOpenUrlW(session, url, nullptr, 0, flags, 0);
  if (!request) {
    const int rc = Fail("InternetOpenUrlW");
    InternetCloseHandle(session);
    return rc;
  }

  DWORD status = 0;
  DWORD status_size = sizeof(status);
  const bool is_http = HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                      &status, &status_size, nullptr) != FALSE;
  if (is_http) std::printf("status %lu\n", status);

  HANDLE out = INVALID_HANDLE_VALUE;
  if (wcscmp(out_path, L"-") != 0) {
    out = CreateFileW(out_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (out == INVALID_HANDLE_VALUE) {
      const int rc = Fail("CreateFileW");
      InternetCloseHandle(request);
      InternetCloseHandle(session);
      return rc;
    }
  }

  std::vector<char> buffer(buffer_size);
  unsigned long long total = 0;
  int rc = 0;
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(request, buffer.data(), buffer_size, &got)) {
      rc = Fail("InternetReadFile");
      break;
    }
    if (got == 0) break;
    if (out != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      if (!WriteFile(out, buffer.data(), got, &written, nullptr) || written != got) {
        rc = Fail("WriteFile");
        break;
      }
    }
    total += got;
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  InternetCloseHandle(request);
  InternetCloseHandle(session);
  std::printf("bytes %llu\nms %lu\n", total, GetTickCount() - began);
  if (rc == 0 && is_http && status >= 400) rc = 3;
  return rc;
}
