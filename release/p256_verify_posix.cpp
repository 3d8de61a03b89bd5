// The native build's stand-in for BCrypt: the same r||s signature and
// uncompressed point, checked by libcrypto.
#include "release/p256_verify.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace release {
namespace {

// Makes a libcrypto free function part of the pointer type, so an Owned object is released on
// every return path; unique_ptr skips the call for null.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

Owned<EVP_PKEY, EVP_PKEY_free> ImportKey(const ReleaseKey& key) {
  // 0x04 marks an uncompressed point; with X and Y behind it the array is 65 bytes long.
  unsigned char point[1 + sizeof(key.xy)] = {0x04};
  for (size_t i = 0; i < sizeof(key.xy); ++i) point[1 + i] = key.xy[i];
  // The parameters keep pointers to |group| and |point|, so both must live until EVP_PKEY_fromdata
  // has run. Length 0 makes the constructor measure the string itself.
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point)),
      OSSL_PARAM_construct_end(),
  };
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  return Owned<EVP_PKEY, EVP_PKEY_free>(pkey);
}

// libcrypto verifies DER; build it from r||s here (the strict parsing of
// what the network sends is ours and happens before).
std::string RawToDer(const unsigned char* raw) {
  Owned<ECDSA_SIG, ECDSA_SIG_free> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(raw, kRawSignatureLength / 2, nullptr);
  BIGNUM* s = BN_bin2bn(raw + kRawSignatureLength / 2, kRawSignatureLength / 2, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. On this failure path they are
  // still ours to free, and BN_free accepts null for one that was not created.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::string();
  }
  // Starting from null makes i2d_ECDSA_SIG allocate the buffer, which has to go back through
  // OPENSSL_free after the copy.
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return std::string();
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

}  // namespace

bool VerifyP256(const ReleaseKey& key, const unsigned char digest[base::kSHA256Length],
                const unsigned char signature[kRawSignatureLength]) {
  Owned<EVP_PKEY, EVP_PKEY_free> pkey = ImportKey(key);
  std::string der = RawToDer(signature);
  if (!pkey || der.empty()) return false;
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and possibly a negative value for an
  // error, so only an exact 1 counts.
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()),
                         der.size(), digest, base::kSHA256Length) == 1;
}

}  // namespace release
