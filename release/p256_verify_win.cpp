/*
 * Checks a P-256 signature through function pointers looked up in bcrypt.dll at run time. Each
 * VerifyP256 call loads the library, opens the algorithm, imports the key, verifies, and then
 * releases these in reverse order. A failure at any step comes back as false, so a system without
 * the library gives the same answer as a bad signature.
 */
#include "release/p256_verify.h"

#include <windows.h>
#include <bcrypt.h>
#include <string.h>

namespace release {
namespace {

// bcrypt.dll is loaded by its full path in the system folder and only when a
// signature is checked: Windows XP lacks it, and a planted copy beside the
// updater must never be the one that says yes.
class BcryptLibrary {
 public:
  BcryptLibrary() {
    wchar_t path[MAX_PATH];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    static const wchar_t kName[] = L"\\bcrypt.dll";
    // GetSystemDirectoryW returns 0 on failure and the needed size when the buffer is too small.
    // kName's 12 characters include the terminator: for "C:\Windows\System32" the sum is 19 + 12 =
    // 31, which fits. On an early return the function pointers stay null.
    if (n == 0 || n + sizeof(kName) / sizeof(kName[0]) > MAX_PATH) return;
    memcpy(path + n, kName, sizeof(kName));
    module_ = LoadLibraryW(path);
    if (!module_) return;
    open_ = Get<decltype(&BCryptOpenAlgorithmProvider)>("BCryptOpenAlgorithmProvider");
    close_ = Get<decltype(&BCryptCloseAlgorithmProvider)>("BCryptCloseAlgorithmProvider");
    import_ = Get<decltype(&BCryptImportKeyPair)>("BCryptImportKeyPair");
    destroy_ = Get<decltype(&BCryptDestroyKey)>("BCryptDestroyKey");
    verify_ = Get<decltype(&BCryptVerifySignature)>("BCryptVerifySignature");
  }
  ~BcryptLibrary() {
    if (module_) FreeLibrary(module_);
  }
  // A copy would hold the same module and free it a second time.
  BcryptLibrary(const BcryptLibrary&) = delete;
  BcryptLibrary& operator=(const BcryptLibrary&) = delete;

  bool Verify(const ReleaseKey& key, const unsigned char* digest, const unsigned char* signature) {
    // Covers both a library that did not load and one that lacks any of these functions.
    if (!open_ || !close_ || !import_ || !destroy_ || !verify_) return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (open_(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0) return false;
    struct {
      BCRYPT_ECCKEY_BLOB header;
      unsigned char xy[sizeof(key.xy)];
    } blob;
    blob.header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    // cbKey counts one coordinate, 64 / 2 = 32 bytes, not the whole point.
    blob.header.cbKey = sizeof(key.xy) / 2;
    memcpy(blob.xy, key.xy, sizeof(key.xy));
    static_assert(sizeof(blob) == sizeof(BCRYPT_ECCKEY_BLOB) + sizeof(key.xy), "packed blob");
    BCRYPT_KEY_HANDLE handle = nullptr;
    bool ok = false;
    if (import_(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle,
                reinterpret_cast<PUCHAR>(&blob), sizeof(blob), 0) == 0) {
      // The API takes non-const buffers but only reads them.
      unsigned char hash[base::kSHA256Length], sig[kRawSignatureLength];
      memcpy(hash, digest, sizeof(hash));
      memcpy(sig, signature, sizeof(sig));
      ok = verify_(handle, nullptr, hash, sizeof(hash), sig, sizeof(sig), 0) == 0;
      // The key goes before the provider it was imported into is closed.
      destroy_(handle);
    }
    close_(algorithm, 0);
    return ok;
  }

 private:
  template <typename F>
  F Get(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  // The pointers below lead into this module and are usable only while it stays loaded.
  HMODULE module_ = nullptr;
  decltype(&BCryptOpenAlgorithmProvider) open_ = nullptr;
  decltype(&BCryptCloseAlgorithmProvider) close_ = nullptr;
  decltype(&BCryptImportKeyPair) import_ = nullptr;
  decltype(&BCryptDestroyKey) destroy_ = nullptr;
  decltype(&BCryptVerifySignature) verify_ = nullptr;
};

}  // namespace

bool VerifyP256(const ReleaseKey& key, const unsigned char digest[base::kSHA256Length],
                const unsigned char signature[kRawSignatureLength]) {
  BcryptLibrary bcrypt;
  return bcrypt.Verify(key, digest, signature);
}

}  // namespace release
