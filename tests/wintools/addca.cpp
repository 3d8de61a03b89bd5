// addca CERTFILE
//
// Adds one certificate (DER, or PEM with its BEGIN/END lines) to the
// machine's trusted root store, so that a test prefix trusts the test CA
// and nothing else does. Exit code 0 when the store took it.
#include <windows.h>
#include <wincrypt.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base64.h"

namespace {

bool ReadWholeFile(const wchar_t* path, std::vector<unsigned char>* out) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  unsigned char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out->insert(out->end(), buffer, buffer + got);
  }
  CloseHandle(file);
  return ok;
}

// The DER bytes of the first PEM block, or false when the text has none.
bool DecodePem(const std::vector<unsigned char>& text, std::vector<unsigned char>* der) {
  const std::string s(text.begin(), text.end());
  size_t start = s.find("-----BEGIN ");
  if (start == std::string::npos) return false;
  start = s.find('\n', start);
  const size_t end = s.find("-----END ", start == std::string::npos ? 0 : start);
  if (start == std::string::npos || end == std::string::npos) return false;
  std::string body;
  for (size_t i = start; i < end; ++i)
    if (!std::isspace(static_cast<unsigned char>(s[i]))) body += s[i];
  std::string bytes;
  if (!base::Base64Decode(body, &bytes) || bytes.empty()) return false;
  der->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: addca CERTFILE (DER or PEM)\n");
    return 2;
  }
  std::vector<unsigned char> data;
  if (!ReadWholeFile(argv[1], &data) || data.empty()) {
    std::fprintf(stderr, "addca: cannot read the file (error %lu)\n", GetLastError());
    return 1;
  }
  std::vector<unsigned char> der;
  if (!DecodePem(data, &der)) der = data;

  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!store) {
    std::fprintf(stderr, "addca: CertOpenStore failed (error %lu)\n", GetLastError());
    return 1;
  }
  const BOOL added = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "addca: CertAddEncodedCertificateToStore failed (error %lu)\n", error);
    return 1;
  }
  std::printf("added certificate of %u bytes to LOCAL_MACHINE\\ROOT\n",
              static_cast<unsigned>(der.size()));
  return 0;
}
